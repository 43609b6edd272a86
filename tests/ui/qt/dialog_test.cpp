// The real dialog, offscreen: its controls and their initial states, its layout at several font
// sizes, the About box, the exit answered No and Yes, Enter, the progress bar's rules and the log
// box.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include "bundle/bundle_writer.h"
#include "ports/port_table.h"
#include "sim/device_simulator.h"
#include "tests/ui/qt/dialog_test_support.h"
#include "ui/qt/about_dlg.h"
#include "ui/qt/dialog_units.h"
#include "ui/qt/port_combo_box.h"
#include "ui/qt/port_error_box.h"

using namespace dialog_test;

namespace {

// Object names in the tab order the dialog must have. The order begins with a button that is
// disabled at start, so the initial focus lies on the second one. The layout test also takes its
// list of controls from here.
const char* const kControlOrder[] = {"LoadFpgaButton", "LoadMcuButton", "UpdateButton",
                                     "PortList",       "BaudList",      "LogBox"};

// The dialog shown, a file loaded and "Update" pressed against a device that never answers, until
// its retries have run out ("Stalled": the update has failed, the port stays open and the worker
// keeps running).
class CStalledUpdate {
  public:
    CStalledUpdate() : Device(SilentDevice()) {}

    // True once the worker runs and the port is open.
    bool Start() {
        // The pty has to exist before the harness, because its slave path becomes the first port
        // of the list, COM1, which is the entry the dialog selects at start.
        if (!Device.StartOnPty()) {
            return false;
        }
        Harness = std::make_unique<CDialogHarness>(std::vector<std::string>{Device.SlavePath()});
        Harness->Dialog->show();
        if (!QTest::qWaitForWindowExposed(Harness->Dialog.get())) {
            return false;
        }
        // "Update" is disabled until a file is loaded, and a click on a disabled button does
        // nothing, so the file has to come first.
        Harness->Chooser.SetPath(WriteHexImage(Dir, "fw.hex", 0x1D000000, Pattern(64, 1)));
        QTest::mouseClick(Harness->Find<QPushButton>("LoadMcuButton"), Qt::LeftButton);
        QTest::mouseClick(Harness->Find<QPushButton>("UpdateButton"), Qt::LeftButton);
        const CUpdateWorkflow& workflow = Harness->Dialog->GetWorkflow();
        // qWaitFor runs the event loop while it polls, so the dialog can go on handling its events
        // until the workflow reports Failed. The worker and the port are checked as well, because
        // the exit tests are about what becomes of them.
        return QTest::qWaitFor([&] { return workflow.GetOutcome().State == EUpdateState::Failed; },
                               10000) &&
               Harness->Engine().IsWorkerRunning() && Harness->Engine().IsPortOpen();
    }

    CDeviceSimulator Device;
    // Members are destroyed in reverse order, so the directory with fw.hex outlives the dialog
    // that loaded the file.
    CTempDir Dir;
    std::unique_ptr<CDialogHarness> Harness;  // last: the dialog goes before the device

  private:
    // Leaves READ_BOOT_INFO unanswered for good, so the update ends by running out of retries, at
    // the same point in each run.
    static CDeviceConfig SilentDevice() {
        CDeviceConfig config;
        config.SilentFirst[kReadBootInfo] = kAlways;
        return config;
    }
};

// The rectangle of a text as the widget shows it must hold the whole text.
int TextWidth(const QWidget* widget, const QString& text) {
    // Takes the metrics of the widget's own font, so the result stays right for a widget whose
    // font differs from the application's. The text is measured as a single line.
    return widget->fontMetrics().horizontalAdvance(text);
}

}  // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot ending in _data
// fills a table, and the slot of the same name without the ending then runs once per row. Each
// test builds its own harness, directly or through CStalledUpdate, so no dialog state passes from
// one test or row to the next.
class CVarnelDlgTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this once before the first test. Text widths and dialog units follow the
    // application font, so a fixed family and size keep the layout from changing with the
    // desktop's settings.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9)); }

    void InitialState_data();
    void InitialState();
    void WindowAndTabOrder();
    void PortEntriesNameTheirDevice();
    void TheSystemConsoleIsNeverOfferedFirst();
    void PortFailureBoxSaysWhyUnderItsWholeCaption();
    void NoTextIsCutAtAnyFontSize_data();
    void NoTextIsCutAtAnyFontSize();
    void AboutBoxOpens_data();
    void AboutBoxOpens();
    void ExitAnsweredNoChangesNothing_data();
    void ExitAnsweredNoChangesNothing();
    void ExitAnsweredYesRunsTheExitStepsAndEndsTheTraceLast();
    void EnterEndsTheDialogAtOnce_data();
    void EnterEndsTheDialogAtOnce();
    void ProgressBarRules_data();
    void ProgressBarRules();
    void LogKeepsCrLfLinesAndTheNewestLineInView();
    void RefusedHexFileSaysWhyInTheLogBox();
    void ABundleIsNamedInTheLogBoxAndItsFileLoaded();
};

// --- Initial state ----------------------------------------------------------------------------

void CVarnelDlgTest::InitialState_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("text");  // the button's text, the list's selected entry

    QTest::newRow("PortList") << "PortList" << true << "COM1";
    // Disabled, but its selection is still shown and checked: 460800 is the last and highest of
    // the seven rates InitialState expects.
    QTest::newRow("BaudList") << "BaudList" << false << "460800";
    QTest::newRow("LoadMcuButton") << "LoadMcuButton" << true << "Load MCU File";
    QTest::newRow("LoadFpgaButton") << "LoadFpgaButton" << false << "Load FPGA files";
    QTest::newRow("UpdateButton") << "UpdateButton" << false << "Update";
    QTest::newRow("LogBox") << "LogBox" << true << "";
    // The text is only a filler here: the progress bar's branch in InitialState looks at range and
    // value and does not compare it.
    QTest::newRow("ProgressBar") << "ProgressBar" << true << "";
}

void CVarnelDlgTest::InitialState() {
    QFETCH(QString, control);
    QFETCH(bool, enabled);
    QFETCH(QString, text);
    CDialogHarness harness;
    harness.Dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(harness.Dialog.get()));

    QWidget* widget = harness.Dialog->findChild<QWidget*>(control);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->isEnabled(), enabled);
    // Picks the checks by the widget's class. The port list is tried before the plain combo box,
    // so its nine COM names are not held against the seven baud rates. A widget of no expected
    // class fails the test instead of passing unchecked.
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(button->text(), text);
        // Qt makes a push button inside a QDialog auto-default unless told otherwise, and Enter
        // would then click the focused button. EnterEndsTheDialogAtOnce relies on this being
        // switched off.
        QVERIFY2(!button->autoDefault() && !button->isDefault(), "Enter must not click it");
    } else if (auto* ports = qobject_cast<CPortComboBox*>(widget)) {
        QCOMPARE(ports->count(), 9);
        QCOMPARE(ports->currentIndex(), 0);
        QCOMPARE(ports->ShortName(0), text);
        QVERIFY(!ports->isEditable());
        for (int i = 0; i < ports->count(); ++i) {
            QCOMPARE(ports->ShortName(i), QStringLiteral("COM%1").arg(i + 1));
        }
    } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
        const QStringList rates = {"9600", "19200", "38400", "57600", "115200", "230400", "460800"};
        QCOMPARE(list->count(), rates.size());
        for (int i = 0; i < list->count(); ++i) {
            QCOMPARE(list->itemText(i), rates[i]);
        }
        QCOMPARE(list->currentText(), text);
        QVERIFY(!list->isEditable());
    } else if (auto* log = qobject_cast<QPlainTextEdit*>(widget)) {
        QVERIFY(log->isReadOnly());
        QCOMPARE(log->toPlainText(), text);
        QVERIFY(harness.Dialog->GetLogText().empty());
    } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        // The control's own initial range, empty and not animated as busy.
        QVERIFY(bar->maximum() > bar->minimum());
        // A QProgressBar that was never given a value reports one less than its minimum, such as
        // -1 for a range of 0..100. The comparison accepts that as well as a value set to the
        // minimum.
        QVERIFY(bar->value() <= bar->minimum());
    } else {
        QFAIL("unexpected control");
    }
}

void CVarnelDlgTest::WindowAndTabOrder() {
    CDialogHarness harness;
    CVarnelDlg& dialog = *harness.Dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.windowTitle(), QStringLiteral("MAVO firmware updater V1.0"));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    for (const int side : {16, 32, 48, 64, 128, 256}) {
        // QIcon scales a stored picture down but not up, so a smaller width than asked for would
        // mean the icon has no picture large enough for that side.
        QCOMPARE(dialog.windowIcon().pixmap(side, side).width(), side);
    }

    // The focus goes first to the first control that takes it ("Load FPGA files" is disabled),
    // then follows the template's order.
    QCOMPARE(QApplication::focusWidget(), harness.Find<QWidget>("LoadMcuButton"));
    QStringList chain;
    // The focus chain is a ring through all the window's widgets, labels and containers included,
    // so those without tab focus are skipped. Disabled controls stay in, because the focus policy
    // does not depend on the enabled state. With fewer than six tab stops the names would repeat
    // and the comparison below would fail.
    for (QWidget* w = harness.Find<QWidget>(kControlOrder[0]); chain.size() < 6;
         w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus) {
            chain << w->objectName();
        }
    }
    QStringList expected;
    for (const char* name : kControlOrder) {
        expected << QString::fromUtf8(name);
    }
    QCOMPARE(chain, expected);
}

void CVarnelDlgTest::PortEntriesNameTheirDevice() {
    CDialogHarness harness(std::vector<std::string>{"/dev/pts/999", "", "/dev/varnel-test"});
    auto* ports = harness.Find<CPortComboBox>("PortList");
    QCOMPARE(ports->itemText(0), QStringLiteral("COM1  /dev/pts/999"));
    QCOMPARE(ports->itemText(1), QStringLiteral("COM2"));
    QCOMPARE(ports->itemText(2), QStringLiteral("COM3  /dev/varnel-test"));
    // Index 8 lies past the three paths given to the harness, so the entry shows the bare name.
    QCOMPARE(ports->itemText(8), QStringLiteral("COM9"));
    QCOMPARE(ports->toolTip(), ports->itemText(0));
    // Opening the list keeps a given table as it is.
    ports->showPopup();
    QCOMPARE(ports->itemText(0), QStringLiteral("COM1  /dev/pts/999"));
    ports->hidePopup();
}

// This machine's own ports, as the program finds them. Where the kernel's console is a serial
// port (here ttyS0), that entry says so and is not COM1, the entry selected at start. Nothing is
// opened.
void CVarnelDlgTest::TheSystemConsoleIsNeverOfferedFirst() {
    CDialogHarness harness(std::nullopt);
    auto* ports = harness.Find<CPortComboBox>("PortList");
    const std::vector<CPortInfo> table = PortTable();
    QCOMPARE(ports->currentIndex(), 0);
    // An empty table passes: with no port found there is no console that could come first.
    QVERIFY(table.empty() || !table[0].Console);
    for (int i = 0; i < ports->count(); ++i) {
        // The list can be longer than the table. An entry past the table's end has no device
        // behind it and must not carry the mark, and the bounds check keeps the table from being
        // read there.
        const bool console = static_cast<std::size_t>(i) < table.size() &&
                             table[static_cast<std::size_t>(i)].Console;
        QCOMPARE(ports->itemText(i).endsWith(QStringLiteral("  system console")), console);
    }
}

// "Update" on a port that cannot be opened: the box says why, and it is wide enough for the
// window manager to show its caption whole (the text in bold, plus the window's icon and three
// title bar buttons of 24 pixels).
void CVarnelDlgTest::PortFailureBoxSaysWhyUnderItsWholeCaption() {
    CTempDir dir;
    CDialogHarness harness;
    harness.Chooser.SetPath(WriteHexImage(dir, "fw.hex", 0x1D000000, Pattern(64, 1)));
    harness.Find<QPushButton>("LoadMcuButton")->click();
    // The harness's presenter records the message and its detail, so this click can be checked
    // without a box to answer. The second half of the test then shows the real box with the
    // recorded reason.
    harness.Find<QPushButton>("UpdateButton")->click();
    QCOMPARE(harness.Presenter.Messages, std::vector<std::string>{"Unable to open COM port"});
    QCOMPARE(harness.Presenter.Details,
             std::vector<std::string>{"open /nonexistent/varnel-port: No such file or directory"});

    CVarnelDlg& dialog = *harness.Dialog;
    QString title;
    QString text;
    QString reason;
    int width = 0;
    // Set up before Show(), which returns only after the box is closed. The handler copies what
    // the box shows while it is open, then clicks OK to let Show() return.
    WhenModalOpens<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        reason = box->informativeText();
        width = box->width();
        box->button(QMessageBox::Ok)->click();
    });
    CPortErrorBox::Show(
        &dialog, CPortOpenError{"Unable to open COM port", harness.Presenter.Details.front(), ""});
    QCOMPARE(title, QStringLiteral("MAVO firmware updater V1.0"));
    QCOMPARE(text, QStringLiteral("Unable to open COM port"));
    QCOMPARE(reason, QStringLiteral("open /nonexistent/varnel-port: No such file or directory"));
    QFont bold = QApplication::font();
    bold.setBold(true);
    // Four places of 24 pixels, one for the icon and three for the buttons, add 96 pixels to the
    // caption. It is measured in bold because the regular text is usually narrower and could pass
    // in a box that still cuts the caption.
    QVERIFY2(width >= QFontMetrics(bold).horizontalAdvance(title) + 4 * 24,
             qPrintable(QStringLiteral("%1 pixels wide").arg(width)));
}

// --- Layout -----------------------------------------------------------------------------------

void CVarnelDlgTest::NoTextIsCutAtAnyFontSize_data() {
    QTest::addColumn<int>("pointSize");
    // Sizes on both sides of the 9 points the other tests use, up to twice that.
    for (const int size : {7, 9, 11, 14, 18}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 pt").arg(size))) << size;
    }
}

// Every text is shown whole, no two controls overlap (the group box holds its own), each keeps at
// least its template size, and the window is larger with a larger font.
void CVarnelDlgTest::NoTextIsCutAtAnyFontSize() {
    QFETCH(int, pointSize);
    const QFont previous = QApplication::font();
    // A failing QVERIFY returns from the function at once, so the font is put back by a guard.
    // Without it a failed row would leave its font size to the tests after it.
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(previous); });
    // Set before the harness is built, so the dialog is laid out with this font from the start.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), pointSize));
    CDialogHarness harness;
    CVarnelDlg& dialog = *harness.Dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    for (auto* label : dialog.findChildren<QLabel*>()) {
        QVERIFY2(label->width() >= TextWidth(label, label->text()), qPrintable(label->text()));
        QVERIFY2(label->height() >= label->fontMetrics().height(), qPrintable(label->text()));
    }
    for (auto* button : dialog.findChildren<QPushButton*>()) {
        // A button needs room for its frame as well as its text, so the width is held against the
        // size hint, which includes both. For the height it is enough that a line of text fits.
        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
        QVERIFY2(button->height() >= button->fontMetrics().height(), qPrintable(button->text()));
    }
    auto* baud = harness.Find<QComboBox>("BaudList");
    QVERIFY(baud->width() >= baud->sizeHint().width());
    auto* group = harness.Find<QGroupBox>("SerialPortGroup");
    QVERIFY(group->width() > TextWidth(group, group->title()));

    QList<QWidget*> controls;
    for (const char* name : kControlOrder) {
        controls << harness.Find<QWidget>(name);
    }
    controls << harness.Find<QWidget>("ProgressBar") << harness.Find<QWidget>("PortLabel")
             << harness.Find<QWidget>("BaudLabel");
    const QRect window = dialog.rect();
    // Inside the group box means inside its frame, below its title.
    const QRect groupInside = group->contentsRect().translated(group->pos());
    // contentsRect() is in the group's own coordinates while geometry() is relative to the parent,
    // hence the translation above by the group's position. A control must lie wholly inside the
    // frame or wholly clear of the group: one that straddles the frame meets neither condition and
    // fails.
    for (QWidget* a : controls) {
        QVERIFY2(window.contains(a->geometry()), qPrintable(a->objectName()));
        const bool inGroup = groupInside.contains(a->geometry());
        const bool besideGroup = !group->geometry().intersects(a->geometry());
        QVERIFY2(inGroup || besideGroup, qPrintable(a->objectName()));
        for (QWidget* b : controls) {
            if (a != b) {
                QVERIFY2(!a->geometry().intersects(b->geometry()),
                         qPrintable(a->objectName() + " / " + b->objectName()));
            }
        }
    }

    // Template sizes in dialog units of this font, never less.
    const CDialogUnits du(dialog.font());
    // Dialog units scale with the font, so the same 411 by 170 units come to more pixels at 18
    // points than at 7. That is how this check requires a larger window for a larger font.
    QVERIFY(dialog.width() >= du.X(411) && dialog.height() >= du.Y(170));
    QVERIFY(harness.Find<QWidget>("LogBox")->width() >= du.X(396));
    QVERIFY(harness.Find<QWidget>("UpdateButton")->height() >= du.Y(42));
}

// --- About box --------------------------------------------------------------------------------

void CVarnelDlgTest::AboutBoxOpens_data() {
    QTest::addColumn<QString>("menuOf");  // the widget whose context menu is used; "" for F1
    QTest::newRow("F1") << "";
    QTest::newRow("window's context menu") << "VarnelDlg";
    QTest::newRow("log box's context menu") << "LogBox";
}

void CVarnelDlgTest::AboutBoxOpens() {
    QFETCH(QString, menuOf);
    CDialogHarness harness;
    CVarnelDlg& dialog = *harness.Dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QString title;
    QStringList texts;
    bool closedByOk = false;
    // Set up before anything opens the box. The handler copies the title and texts out while the
    // box exists, because the comparisons run after it has closed.
    WhenModalOpens<CAboutDlg>([&](CAboutDlg* about) {
        title = about->windowTitle();
        for (auto* label : about->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                texts << label->text();
            }
            QVERIFY(label->width() >= TextWidth(label, label->text()));
        }
        auto* ok = about->findChild<QPushButton*>(QStringLiteral("OkButton"));
        // Notes only that OK is the default button. That Return really closes the box is seen
        // further down, when no modal window but the dialog itself may be left.
        closedByOk = ok != nullptr && ok->isDefault();
        QTest::keyClick(about, Qt::Key_Return);  // the default button
    });
    if (!menuOf.isEmpty()) {
        bool sawItem = false;
        // Queued before the event is sent, because the menu runs its own event loop and
        // sendEvent() comes back only after the menu is gone. The timer fires inside that loop,
        // finds the visible menu and triggers its entry.
        QTimer::singleShot(0, [&] {
            // The menu is a popup, not a modal window.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<QMenu*>(top);
                if (menu == nullptr || !menu->isVisible()) {
                    continue;
                }
                for (QAction* action : menu->actions()) {
                    if (action->text() == QStringLiteral("&About")) {
                        sawItem = true;
                        action->trigger();
                    }
                }
                // Triggering an action from code does not close its menu. Left open, the menu
                // would keep its loop running and sendEvent() below would not return.
                menu->close();
            }
        });
        // A right click lands on the log box's viewport, the scrolled area inside its frame.
        QWidget* target = menuOf == dialog.objectName()
                              ? static_cast<QWidget*>(&dialog)
                              : harness.Find<QPlainTextEdit>("LogBox")->viewport();
        const QPoint at = target->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        QVERIFY(sawItem);
    } else {
        QTest::keyClick(&dialog, Qt::Key_F1);
    }
    // QTRY_COMPARE polls with the event loop running, so this holds whether the box opened inside
    // the call above or opens only once the loop gets to it.
    QTRY_COMPARE(title, QStringLiteral("About"));
    QVERIFY(texts.contains(QStringLiteral("MAVO firmware updater V1.0")));
    QVERIFY(texts.contains(QStringLiteral("Copyright (C) 2026 MAVO")));
    QVERIFY(closedByOk);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr ||
                QApplication::activeModalWidget() == &dialog);
    QVERIFY(dialog.isVisible());
}

// --- Exit -------------------------------------------------------------------------------------

enum class EExitWay { Escape, CloseBox, CancelCommand };
// Qt Test stores the cells of a data table by their meta type, so addColumn and QFETCH need the
// enum declared as one.
Q_DECLARE_METATYPE(EExitWay)

void CVarnelDlgTest::ExitAnsweredNoChangesNothing_data() {
    QTest::addColumn<EExitWay>("way");
    QTest::newRow("Escape") << EExitWay::Escape;
    QTest::newRow("close box") << EExitWay::CloseBox;
    QTest::newRow("cancel command") << EExitWay::CancelCommand;
}

// Starts from a stalled update, so there is a running worker and an open port that a wrong exit
// would take away. All three ways must put the same question, and No must leave the window,
// worker, port, log and trace as they were.
void CVarnelDlgTest::ExitAnsweredNoChangesNothing() {
    QFETCH(EExitWay, way);
    CStalledUpdate run;
    QVERIFY(run.Start());
    CDialogHarness& harness = *run.Harness;
    CVarnelDlg& dialog = *harness.Dialog;
    const std::string logBefore = dialog.GetLogText();

    QString asked;
    QMessageBox::StandardButtons offered;
    // Arranged before the exit is tried, because the question is modal and the call that raises it
    // does not return until it is answered. The box's text and buttons are stored for the checks
    // below.
    AnswerMessageBox(QMessageBox::No, &asked, &offered);
    switch (way) {
        case EExitWay::Escape:
            QTest::keyClick(&dialog, Qt::Key_Escape);
            break;
        case EExitWay::CloseBox:
            // close() returns false when the dialog ignores the close event, which is what the
            // answer No has to lead to.
            QVERIFY(!dialog.close());
            break;
        case EExitWay::CancelCommand:
            // The slot QDialog itself calls for Escape, here reached without any key.
            dialog.reject();
            break;
    }
    QCOMPARE(asked, QStringLiteral("Confirm exit?"));
    QCOMPARE(offered, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(dialog.isVisible());
    QVERIFY(harness.Engine().IsWorkerRunning());
    QVERIFY(harness.Engine().IsPortOpen());
    QCOMPARE(dialog.GetLogText(), logBefore);
    QVERIFY(harness.TraceEnds.empty());
}

void CVarnelDlgTest::ExitAnsweredYesRunsTheExitStepsAndEndsTheTraceLast() {
    CStalledUpdate run;
    QVERIFY(run.Start());
    CDialogHarness& harness = *run.Harness;
    CVarnelDlg& dialog = *harness.Dialog;

    int result = -1;
    // exec() blocks until the dialog ends, so the key press is queued first and runs inside its
    // loop. The answer is arranged before the key for the same reason: the key click returns only
    // after the question has been answered.
    QTimer::singleShot(0, [&] {
        AnswerMessageBox(QMessageBox::Yes);
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    result = dialog.exec();  // modal, as the program runs it

    QCOMPARE(result, static_cast<int>(QDialog::Rejected));
    // The harness records the state of the worker, the port and the log at each end of the trace.
    // One entry means that the trace was ended exactly once.
    QCOMPARE(harness.TraceEnds.size(), std::size_t{1});
    const CDialogHarness::CTraceEnd& end = harness.TraceEnds.front();
    // By the time the trace ends, the worker is gone, the port closed and the user told.
    QVERIFY(!end.WorkerRunning);
    QVERIFY(!end.PortOpen);
    const std::vector<std::string> lines = LogLines(end.LogText);
    QVERIFY(!lines.empty());
    QCOMPARE(QString::fromStdString(lines.back()), QStringLiteral("Device disconnected"));
    // The log still equals the one recorded when the trace ended, so nothing was logged after that
    // point.
    QCOMPARE(dialog.GetLogText(), end.LogText);
    QVERIFY(!harness.Dialog->GetWorkflow().IsDeviceConnected());
}

// --- Enter ------------------------------------------------------------------------------------

void CVarnelDlgTest::EnterEndsTheDialogAtOnce_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    // Two buttons, a list and a text box: the focused widget sees a key before the dialog does and
    // could use it up, so Enter is tried on each kind.
    for (const char* control : {"LoadMcuButton", "UpdateButton", "PortList", "LogBox"}) {
        QTest::newRow(qPrintable(QStringLiteral("Return on %1").arg(control)))
            << control << static_cast<int>(Qt::Key_Return);
        QTest::newRow(qPrintable(QStringLiteral("keypad Enter on %1").arg(control)))
            << control << static_cast<int>(Qt::Key_Enter);
    }
}

// Enter accepts the dialog without the question and without ending the trace, unlike an exit
// answered Yes, which returns Rejected after the exit steps.
void CVarnelDlgTest::EnterEndsTheDialogAtOnce() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    CTempDir dir;
    CDialogHarness harness;
    CVarnelDlg& dialog = *harness.Dialog;
    // With a file loaded "Update" is enabled and can hold the focus.
    harness.Chooser.SetPath(WriteHexImage(dir, "fw.hex", 0x1D000000, Pattern(64, 1)));
    harness.Find<QPushButton>("LoadMcuButton")->click();
    harness.Chooser.SetPath(std::nullopt);  // a click now would write "MCU file loading failed"
    const std::string logBefore = dialog.GetLogText();

    bool askedSomething = false;
    QTimer::singleShot(0, [&] {
        // Whatever happens here, the modal loop ends for the checks below.
        const auto endLoop = qScopeGuard([&] {
            if (dialog.isVisible()) {
                // A check that fails in this lambda leaves only the lambda, and exec() would go on
                // waiting. The value -2 is neither Accepted (1) nor Rejected (0), so a dialog that
                // Enter did not close fails the comparison below.
                dialog.done(-2);
            }
        });
        // focusWidget() reports a widget of the active window only, so the window must be active
        // before setFocus() can be checked.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QWidget* target = harness.Find<QWidget>(focus.toUtf8().constData());
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
        // A real keypad Enter arrives with KeypadModifier, and a handler that insists on no
        // modifiers would miss it. Return is sent without one.
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
        askedSomething = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
    });
    const int result = dialog.exec();

    QCOMPARE(result, static_cast<int>(QDialog::Accepted));
    QVERIFY(!askedSomething);
    // An unchanged log also shows that the key did not click "Load MCU File": with no path to
    // choose, that would have added a failure line.
    QCOMPARE(dialog.GetLogText(), logBefore);
    QVERIFY(harness.TraceEnds.empty());
}

// --- Progress bar -----------------------------------------------------------------------------

void CVarnelDlgTest::ProgressBarRules_data() {
    QTest::addColumn<int>("maximum");  // as the workflow reads it
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("shownPercent");  // of the bar's length

    QTest::newRow("no measure, range 0..0") << 0 << 0 << 0;
    QTest::newRow("READ_CRC before the first transmission (-1)") << 2 << -1 << 0;
    QTest::newRow("READ_CRC after the first transmission") << 2 << 0 << 0;
    QTest::newRow("READ_CRC after the first retransmission") << 2 << 1 << 50;
    QTest::newRow("READ_CRC after the second retransmission") << 2 << 2 << 100;
    // The rows count whole thousands of bytes: 1500 gives a maximum of 1, 999 served a position of
    // 0 and 1000 a position of 1. The bar is therefore full with 500 bytes still to come.
    QTest::newRow("1500-byte FPGA file, 999 bytes served") << 1 << 0 << 0;
    QTest::newRow("1500-byte FPGA file, 1000 bytes served") << 1 << 1 << 100;
    QTest::newRow("position past the range") << 25 << 40 << 100;
    QTest::newRow("most negative position") << 25 << -32768 << 0;
    // The largest maximum and the largest position their 16-bit types can hold: 32767 * 100 /
    // 65535 is just under 50, and integer division cuts it to 49.
    QTest::newRow("largest range") << 65535 << 32767 << 49;
}

// QProgressBar ignores a value outside its range, so ShowProgress has to bring the position into
// the range first: 40 of 25 must show as full and -32768 as empty.
void CVarnelDlgTest::ProgressBarRules() {
    QFETCH(int, maximum);
    QFETCH(int, position);
    QFETCH(int, shownPercent);
    CDialogHarness harness;
    auto* bar = harness.Find<QProgressBar>("ProgressBar");
    // From a full bar, so that a value the bar refused would show as the old one.
    harness.Dialog->ShowProgress({10, 10});
    QCOMPARE(bar->value(), 10);

    CProgressBarState state;
    // The table holds plain ints, while the state has an unsigned 16-bit maximum and a signed
    // 16-bit position. The values of all rows fit, so the casts change nothing.
    state.Maximum = static_cast<std::uint16_t>(maximum);
    state.Position = static_cast<std::int16_t>(position);
    harness.Dialog->ShowProgress(state);

    QVERIFY2(bar->maximum() > bar->minimum(), "a 0..0 range would animate a busy bar");
    QCOMPARE(bar->minimum(), 0);
    const int span = bar->maximum() - bar->minimum();
    // Compares the filled share and not the raw value, so the check does not depend on the scale
    // the bar uses. For position 1 of 2 on an unscaled bar this is 1 * 100 / 2 = 50.
    QCOMPARE((bar->value() - bar->minimum()) * 100 / span, shownPercent);
}

// --- Log box ----------------------------------------------------------------------------------

void CVarnelDlgTest::LogKeepsCrLfLinesAndTheNewestLineInView() {
    CDialogHarness harness;
    CVarnelDlg& dialog = *harness.Dialog;
    auto* log = harness.Find<QPlainTextEdit>("LogBox");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    dialog.AppendLog("MCU erased");
    dialog.AppendLog("Programming MCU in progress...");
    // The stored log ends each line with CR LF, the last one too. The box's own text, compared
    // next, has a bare LF between lines and nothing after the last, so no empty line follows the
    // newest one.
    QCOMPARE(QString::fromStdString(dialog.GetLogText()),
             QStringLiteral("MCU erased\r\nProgramming MCU in progress...\r\n"));
    QCOMPARE(log->toPlainText(), QStringLiteral("MCU erased\nProgramming MCU in progress..."));

    // Past 40,000 characters (the old caret position 32767 lies far behind), with the user
    // scrolled back to the top before the last line comes.
    int n = 0;
    while (dialog.GetLogText().size() < 40000) {
        dialog.AppendLog("Bootloader firmware version 1." + std::to_string(n++));
    }
    log->verticalScrollBar()->setValue(0);
    dialog.AppendLog("MCU verification successfull");
    // Lets pending layout and scroll bar updates run before the position is checked.
    QCoreApplication::processEvents();

    QVERIFY(dialog.GetLogText().size() > 40000);
    // The two lines from the start, n from the loop and the last one. The exact count shows that
    // no old line was dropped and that no empty block follows.
    QCOMPARE(log->document()->blockCount(), n + 3);
    QCOMPARE(log->document()->lastBlock().text(), QStringLiteral("MCU verification successfull"));
    const std::string tail = "MCU verification successfull\r\n";
    QVERIFY(dialog.GetLogText().compare(dialog.GetLogText().size() - tail.size(), tail.size(),
                                        tail) == 0);
    QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    QTextCursor end(log->document()->lastBlock());
    // cursorRect() gives viewport coordinates, so the result can be held directly against the
    // viewport's rectangle.
    const QRect lastLine = log->cursorRect(end);
    QVERIFY2(log->viewport()->rect().contains(lastLine), "the newest line is out of view");
}

// A firmware file cut off before its end-of-file record, as an interrupted download leaves it.
void CVarnelDlgTest::RefusedHexFileSaysWhyInTheLogBox() {
    CTempDir dir;
    CDialogHarness harness;
    CVarnelDlg& dialog = *harness.Dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // One address line and two data lines are the three lines the message below counts. Each is
    // complete in itself, so only the missing end record is left as a reason to refuse the file.
    harness.Chooser.SetPath(dir.Write(
        "cut.hex",
        LinearAddressLine(0x1D00) + DataLine(0, Pattern(16, 1)) + DataLine(16, Pattern(16, 2))));

    QTest::mouseClick(harness.Find<QPushButton>("LoadMcuButton"), Qt::LeftButton);

    QCOMPARE(harness.Find<QPlainTextEdit>("LogBox")->toPlainText(),
             QStringLiteral("MCU file loading failed\n"
                            "no end-of-file record: the file looks cut off after line 3"));
    QVERIFY(!harness.Find<QPushButton>("UpdateButton")->isEnabled());
    // The 32 data bytes read before the cut must not count as a loaded file.
    QVERIFY(!harness.Engine().IsMcuFileLoaded());
}

// "Load MCU File" on a firmware bundle: the log box names its release and says it is unsigned, and
// its HEX file is loaded ("Update" enabled); a file that is no bundle loads nothing and says why.
void CVarnelDlgTest::ABundleIsNamedInTheLogBoxAndItsFileLoaded() {
    CTempDir dir;
    CBundleContents contents;
    contents.HexPath = WriteHexImage(dir, "fw.hex", 0x1D000000, Pattern(64, 1));
    contents.Product = "MAVO X200";
    contents.Version = "2.4.1";
    const std::string bundle = dir.PathOf("x200.varnel");
    // CreateBundle returns the reason when it fails and nullopt when the bundle was written. The
    // message below therefore reads the text only if there is one.
    const std::optional<std::string> failed = CreateBundle(contents, bundle);
    QVERIFY2(!failed, failed ? failed->c_str() : "");
    CDialogHarness harness;
    auto* log = harness.Find<QPlainTextEdit>("LogBox");

    harness.Chooser.SetPath(bundle);
    harness.Find<QPushButton>("LoadMcuButton")->click();
    QCOMPARE(log->toPlainText(), QStringLiteral("Bundle MAVO X200 version 2.4.1, unsigned\n"
                                                "MCU file loaded successfully"));
    QVERIFY(harness.Find<QPushButton>("UpdateButton")->isEnabled());
    QVERIFY(harness.Engine().IsMcuFileLoaded());

    // Empties the box, so the two lines counted below can come only from the second attempt.
    log->clear();
    harness.Chooser.SetPath(dir.Write("broken.varnel", "no archive"));
    harness.Find<QPushButton>("LoadMcuButton")->click();
    const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("MCU file loading failed"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("Bundle refused: ")), qPrintable(lines[1]));
    // The first bundle's file was loaded until now, so a refused file also unloads the one before
    // it and does not leave the old firmware ready to be sent.
    QVERIFY(!harness.Engine().IsMcuFileLoaded());
}

// Supplies a main() that creates the QApplication and runs the test slots. The include after it
// brings in the code moc generates, which a Q_OBJECT class defined in a .cpp file needs in the
// same translation unit.
QTEST_MAIN(CVarnelDlgTest)
#include "dialog_test.moc"
