#include "ui/qt/varnel_dlg.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>

#include "base/log.h"
#include "base/version.h"
#include "ports/port_table.h"
#include "serial/port_table.h"
#include "ui/file_filter.h"
#include "ui/qt/about_dlg.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_units.h"
#include "ui/qt/port_combo_box.h"
#include "ui/qt/port_error_box.h"

namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The width a combo box needs to show text whole, arrow and frame included.
int ComboWidthFor(const QComboBox* combo, const QString& text) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    const QFontMetrics metrics(combo->font());
    const QSize content(metrics.horizontalAdvance(text), metrics.height());
    return combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, combo).width();
}

int LabelWidthFor(const QLabel* label) {
    return label->fontMetrics().horizontalAdvance(label->text()) + 1;
}

}  // namespace

CVarnelDlg::CVarnelDlg(const CVarnelDlgSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint),
      AppIcon(LoadAppIcon()),
      GivenPorts(settings.Ports),
      EndTrace(settings.EndTrace ? settings.EndTrace : [] { CloseStandardOutput(); }),
      FileDialog(this),
      ChooseFile(settings.ChooseFile),
      ShowPortError(settings.ShowPortError),
      Notifier(this, &CVarnelDlg::OnNotificationsPosted),
      // No control of this dialog switches the FPGA half on: the engine's default.
      Workflow(*this, Notifier) {
    if (!ChooseFile) {
        ChooseFile = [this](const char* filter) { return FileDialog.Ask(filter); };
    }
    if (!ShowPortError) {
        ShowPortError = [this](const CPortOpenError& error) { CPortErrorBox::Show(this, error); };
    }
    setObjectName(QStringLiteral("VarnelDlg"));
    setWindowTitle(QString::fromUtf8(ProductCaption()));
    setWindowIcon(AppIcon);
    CreateControls();
    LayOutControls();

    ProgressTimer.setInterval(kProgressPeriodMs);
    connect(&ProgressTimer, &QTimer::timeout, this, &CVarnelDlg::OnTimer);
    connect(LoadMcuButton, &QPushButton::clicked, this, &CVarnelDlg::OnLoadMcuClicked);
    connect(LoadFpgaButton, &QPushButton::clicked, this, &CVarnelDlg::OnLoadFpgaClicked);
    connect(UpdateButton, &QPushButton::clicked, this, &CVarnelDlg::OnUpdateClicked);
    connect(PortList, &CPortComboBox::AboutToShowPopup, this, &CVarnelDlg::OnPortListAboutToOpen);

    FillLists();
    Workflow.InitControls();
}

CVarnelDlg::~CVarnelDlg() {
    // The worker posts into Notifier and the workflow writes into the controls: it ends first.
    Workflow.GetEngine().StopWorker();
}

// The controls in the template's order, which is also the tab order.
void CVarnelDlg::CreateControls() {
    auto makeButton = [this](const char* name, const char* text) {
        auto* button = new QPushButton(QString::fromUtf8(text), this);
        button->setObjectName(QString::fromUtf8(name));
        // Enter ends the dialog; it never clicks the focused button.
        button->setAutoDefault(false);
        button->setDefault(false);
        return button;
    };
    LoadFpgaButton = makeButton("LoadFpgaButton", "Load FPGA files");
    LoadMcuButton = makeButton("LoadMcuButton", "Load MCU File");
    UpdateButton = makeButton("UpdateButton", "Update");

    SerialPortGroup = new QGroupBox(QStringLiteral("Serial Port"), this);
    SerialPortGroup->setObjectName(QStringLiteral("SerialPortGroup"));
    SerialPortGroup->ensurePolished();  // its frame and title margins come from the style
    PortLabel = new QLabel(QStringLiteral("Port selection"), this);
    PortLabel->setObjectName(QStringLiteral("PortLabel"));
    PortList = new CPortComboBox(this);
    PortList->setObjectName(QStringLiteral("PortList"));
    BaudLabel = new QLabel(QStringLiteral("Baud Rate"), this);
    BaudLabel->setObjectName(QStringLiteral("BaudLabel"));
    BaudList = new QComboBox(this);
    BaudList->setObjectName(QStringLiteral("BaudList"));
    for (QLabel* label : {PortLabel, BaudLabel}) {
        label->setTextFormat(Qt::PlainText);
    }
    // Not editable, not sorted: an entry's index is the table's index.
    for (QComboBox* list : {static_cast<QComboBox*>(PortList), BaudList}) {
        list->setEditable(false);
        list->setMaxVisibleItems(10);
    }

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);

    LogBox = new QPlainTextEdit(this);
    LogBox->setObjectName(QStringLiteral("LogBox"));
    LogBox->setReadOnly(true);
    LogBox->setTabChangesFocus(true);
    LogBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogBox->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The log box's own menu (copy, select all) offers the About box as the window's does.
    LogBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LogBox, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const std::unique_ptr<QMenu> menu(LogBox->createStandardContextMenu(at));
        menu->addSeparator();
        menu->addAction(QString::fromUtf8(kAboutItem), this, &CVarnelDlg::ShowAbout);
        menu->exec(LogBox->viewport()->mapToGlobal(at));
    });
}

// The template in dialog units, 411 x 170:
//   "Load FPGA files" 210,12 89x18   "Load MCU File" 210,36 89x18   "Update" 306,12 97x42
//   "Serial Port" group 6,6 162x48: "Port selection" 12,18 44x8 over its list at 12,30 (54 wide),
//   "Baud Rate" 108,18 34x8 over its list at 108,30 (54 wide)
//   progress bar 6,60 396x8, log box 6,78 396x87
// Fonts wider than the one the template was drawn for would cut some texts: a control widens by
// what its text needs, and everything to its right moves along, so no text is cut and the
// proportions stay otherwise.
void CVarnelDlg::LayOutControls() {
    const CDialogUnits du(font());

    // The baud column moves right when the port label or list needs more than its room.
    QRect portLabel = du.Rect(12, 18, 44, 8);
    portLabel.setWidth(std::max(portLabel.width(), LabelWidthFor(PortLabel)));
    QRect portList = du.Rect(12, 30, 54, 0);
    portList.setWidth(std::max(portList.width(), ComboWidthFor(PortList, QStringLiteral("COM25"))));
    const int baudColumn = du.X(108);
    const int baudShift =
        std::max(0, std::max(portLabel.right(), portList.right()) + du.X(4) - baudColumn);

    QRect baudLabel = du.Rect(108, 18, 34, 8).translated(baudShift, 0);
    baudLabel.setWidth(std::max(baudLabel.width(), LabelWidthFor(BaudLabel)));
    QRect baudList = du.Rect(108, 30, 54, 0).translated(baudShift, 0);
    int widestBaud = 0;
    for (const std::string& rate : CUpdateWorkflow::BaudListEntries()) {
        widestBaud = std::max(widestBaud, ComboWidthFor(BaudList, FromUtf8(rate)));
    }
    baudList.setWidth(std::max(baudList.width(), widestBaud));

    // The group box keeps its right margin (6 units) past the widest of the baud column, and is
    // never narrower than its own title needs.
    QRect group = du.Rect(6, 6, 162, 48);
    const int groupRight = std::max(baudLabel.right(), baudList.right()) + du.X(6);
    group.setRight(std::max(group.right(), groupRight));
    const int titleWidth =
        SerialPortGroup->fontMetrics().horizontalAdvance(SerialPortGroup->title()) + du.X(16);
    group.setWidth(std::max(group.width(), titleWidth));
    const int groupShift = group.width() - du.X(162);

    // The button columns follow the group box.
    QRect loadFpga = du.Rect(210, 12, 89, 18).translated(groupShift, 0);
    QRect loadMcu = du.Rect(210, 36, 89, 18).translated(groupShift, 0);
    const int loadWidth = std::max(
        {loadFpga.width(), LoadFpgaButton->sizeHint().width(), LoadMcuButton->sizeHint().width()});
    const int loadShift = loadWidth - loadFpga.width();
    loadFpga.setWidth(loadWidth);
    loadMcu.setWidth(loadWidth);
    QRect update = du.Rect(306, 12, 97, 42).translated(groupShift + loadShift, 0);
    update.setWidth(std::max(update.width(), UpdateButton->sizeHint().width()));

    // The toolkit draws the group's title above its frame, not across it as the template's
    // platform does: the labels move down to stay clear of the frame when it needs more room.
    SerialPortGroup->setGeometry(group);
    const QMargins groupMargins = SerialPortGroup->contentsMargins();
    const int labelTop = std::max(portLabel.top(), group.top() + groupMargins.top() + du.Y(3));
    portLabel.moveTop(labelTop);
    baudLabel.moveTop(labelTop);
    // Labels are one line of the font high; the list sits below its label.
    portLabel.setHeight(std::max(portLabel.height(), PortLabel->sizeHint().height()));
    baudLabel.setHeight(portLabel.height());
    // The lists stand at their natural height; the template's 59 units are the open list's.
    const int listHeight = std::max(PortList->sizeHint().height(), BaudList->sizeHint().height());
    portList.setHeight(listHeight);
    baudList.setHeight(listHeight);
    const int listTop = std::max(portList.top(), portLabel.bottom() + 1 + du.Y(2));
    portList.moveTop(listTop);
    baudList.moveTop(listTop);
    group.setBottom(std::max(group.bottom(), portList.bottom() + groupMargins.bottom() + du.Y(4)));

    // The bar and the log box span the window, keeping the template's right margin (9 units).
    const int width = std::max(du.X(411), update.right() + 1 + du.X(8));
    const int spanWidth = width - du.X(6) - du.X(9);
    const int belowGroup = std::max(0, group.bottom() - du.Rect(6, 6, 162, 48).bottom());
    QRect progress = du.Rect(6, 60, 0, 8).translated(0, belowGroup);
    progress.setWidth(spanWidth);
    QRect log = du.Rect(6, 78, 0, 87).translated(0, belowGroup);
    log.setWidth(spanWidth);
    const int height = std::max(du.Y(170), log.bottom() + 1 + du.Y(5));

    LoadFpgaButton->setGeometry(loadFpga);
    LoadMcuButton->setGeometry(loadMcu);
    UpdateButton->setGeometry(update);
    SerialPortGroup->setGeometry(group);
    PortLabel->setGeometry(portLabel);
    PortList->setGeometry(portList);
    BaudLabel->setGeometry(baudLabel);
    BaudList->setGeometry(baudList);
    ProgressBar->setGeometry(progress);
    LogBox->setGeometry(log);
    setFixedSize(width, height);
}

QWidget* CVarnelDlg::ControlOf(EWorkflowControl control) const {
    switch (control) {
        case EWorkflowControl::LoadMcuButton:
            return LoadMcuButton;
        case EWorkflowControl::LoadFpgaButton:
            return LoadFpgaButton;
        case EWorkflowControl::UpdateButton:
            return UpdateButton;
        case EWorkflowControl::PortList:
            return PortList;
        case EWorkflowControl::BaudList:
            return BaudList;
    }
    return nullptr;
}

// --- The workflow's view ----------------------------------------------------------------------

void CVarnelDlg::AppendLog(const std::string& sentence) {
    LogText += sentence;
    LogText += "\r\n";
    // One paragraph more: the cost is the new line's, however long the log has grown.
    LogBox->appendPlainText(FromUtf8(sentence));
    // The newest line is always in view, even when the user had scrolled back.
    QScrollBar* bar = LogBox->verticalScrollBar();
    bar->setValue(bar->maximum());
    LogBox->horizontalScrollBar()->setValue(LogBox->horizontalScrollBar()->minimum());
}

void CVarnelDlg::ShowControls(const CControlStates& states) {
    for (EWorkflowControl control : CControlStates::kAll) {
        if (QWidget* widget = ControlOf(control)) {
            widget->setEnabled(states.IsEnabled(control));
        }
    }
}

void CVarnelDlg::FillLists() {
    PortList->clear();
    ShowPortEntries();
    PortList->setCurrentIndex(0);
    BaudList->clear();
    for (const std::string& entry : CUpdateWorkflow::BaudListEntries()) {
        BaudList->addItem(FromUtf8(entry));
    }
    BaudList->setCurrentIndex(CUpdateWorkflow::kDefaultBaudIndex);
}

CPortChoice CVarnelDlg::SelectedPort() const {
    CPortChoice choice;
    const int port = PortList->currentIndex();
    if (port >= 0 && static_cast<std::size_t>(port) < PortEntries.size()) {
        choice.Path = PortEntries[static_cast<std::size_t>(port)].Path;
    }
    choice.BaudRate = CUpdateWorkflow::BaudRateAt(BaudList->currentIndex());
    return choice;
}

void CVarnelDlg::StartProgressTimer() {
    ProgressTimer.start();
}

void CVarnelDlg::ShowPortEntries() {
    PortEntries = PortListEntries(CUpdateWorkflow::PortListEntries(),
                                  GivenPorts ? PortTableOf(*GivenPorts) : PortTable());
    const int count = static_cast<int>(PortEntries.size());
    while (PortList->count() > count) {
        PortList->removeItem(PortList->count() - 1);
    }
    while (PortList->count() < count) {
        PortList->addItem(QString());
    }
    for (int i = 0; i < count; ++i) {
        const CPortInfo& entry = PortEntries[static_cast<std::size_t>(i)];
        PortList->SetEntry(i, FromUtf8(entry.ComName),
                           FromUtf8(DescribePort(entry, EPortWording::DialogEntry)));
    }
}

void CVarnelDlg::OnPortListAboutToOpen() {
    if (GivenPorts) {
        return;
    }
    const int selected = PortList->currentIndex();
    const std::string selectedPath =
        selected >= 0 && static_cast<std::size_t>(selected) < PortEntries.size()
            ? PortEntries[static_cast<std::size_t>(selected)].Path
            : "";
    ShowPortEntries();
    // The selection follows its device when others came or went before it.
    if (!selectedPath.empty()) {
        for (std::size_t i = 0; i < PortEntries.size(); ++i) {
            if (PortEntries[i].Path == selectedPath) {
                PortList->setCurrentIndex(static_cast<int>(i));
                break;
            }
        }
    }
}

// --- Progress ---------------------------------------------------------------------------------

void CVarnelDlg::OnTimer() {
    ShowProgress(ProgressBarOf(Workflow.ReadProgress()));
}

void CVarnelDlg::ShowProgress(const CProgressBarState& state) {
    const CProgressBarRange range = ProgressBarRangeOf(state);
    ProgressBar->setRange(0, range.Maximum);
    ProgressBar->setValue(range.Value);
}

// --- Buttons and notifications ----------------------------------------------------------------

// Each file is asked for before the workflow is called: a file dialog's own event loop then never
// runs in the middle of a handler.
void CVarnelDlg::OnLoadMcuClicked() {
    Workflow.OnLoadMcuClicked(ChooseFile(kMcuFileFilter));
}

void CVarnelDlg::OnLoadFpgaClicked() {
    const std::optional<std::string> algo = ChooseFile(kFpgaAlgoFileFilter);
    const std::optional<std::string> data = ChooseFile(kFpgaDataFileFilter);
    Workflow.OnLoadFpgaClicked(algo, data);
}

void CVarnelDlg::OnUpdateClicked() {
    Workflow.OnUpdateClicked(SelectedPort());
    const CUpdateOutcome& outcome = Workflow.GetOutcome();
    if (outcome.Failure == EUpdateFailure::PortNotOpened) {
        ShowPortError(outcome.PortError);
    }
}

void CVarnelDlg::OnNotificationsPosted() {
    for (const CEngineNotification& notification : Notifier.TakeAll()) {
        Workflow.DispatchNotification(notification);
    }
}

// --- About, exit and Enter --------------------------------------------------------------------

void CVarnelDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CVarnelDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QString::fromUtf8(kAboutItem), this, &CVarnelDlg::ShowAbout);
    menu.exec(event->globalPos());
}

void CVarnelDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && LogBox != nullptr) {
        LayOutControls();
    }
}

void CVarnelDlg::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                OnOkCommand();
                return;
            case Qt::Key_F1:
                ShowAbout();
                return;
            default:
                break;
        }
    }
    QDialog::keyPressEvent(event);  // Escape: reject()
}

void CVarnelDlg::OnOkCommand() {
    Leave(EExitRequest::OkCommand, QDialog::Accepted);
}

void CVarnelDlg::reject() {
    Leave(EExitRequest::CancelCommand, QDialog::Rejected);
}

void CVarnelDlg::Leave(EExitRequest request, int result) {
    switch (Workflow.RequestExit(request, [this](const std::string& q) { return AskToLeave(q); })) {
        case EExitAction::Stay:
            return;
        case EExitAction::EndConfirmed:
            EndTrace();
            break;
        case EExitAction::EndAtOnce:
            break;
    }
    done(result);
}

bool CVarnelDlg::AskToLeave(const std::string& question) {
    const QString text = FromUtf8(question);
    if (question == CUpdateWorkflow::kLeaveWhileRunning) {
        // What is at stake is said, and only a deliberate Yes leaves: Enter answers No.
        return QMessageBox::warning(this, QString(), text, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    }
    return QMessageBox::question(this, QString(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}
