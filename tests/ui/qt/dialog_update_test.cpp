// Updates through the real dialog, offscreen: its buttons clicked, the real engine, worker and
// serial port on a pseudo-terminal, and the device simulator at the other end. Each run ends with
// the workflow's sentences and button states, and the device's flash tells what arrived.
#include <QComboBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include "sim/device_simulator.h"
#include "tests/ui/qt/dialog_test_support.h"

using namespace dialog_test;

namespace {

constexpr std::uint32_t kFlashAddress = 0x1D000000;
constexpr std::size_t kImageSize = 20 * 1024;

enum class EDevice { Healthy, Silent, WrongCrc, SilentAtReadCrc };

}  // namespace

Q_DECLARE_METATYPE(EDevice)

class CDialogUpdateTest : public QObject {
    Q_OBJECT

  private slots:
    void UpdateAgainstTheSimulator_data();
    void UpdateAgainstTheSimulator();
    void EveryWayOutAsksWhileTheDeviceIsProgrammed();
};

void CDialogUpdateTest::UpdateAgainstTheSimulator_data() {
    QTest::addColumn<EDevice>("device");
    QTest::addColumn<QStringList>("sentences");  // after "MCU file loaded successfully"
    QTest::addColumn<QString>("buttons");        // Load MCU, Load FPGA, Update: 1 enabled
    QTest::addColumn<QString>("lists");          // port, baud
    QTest::addColumn<bool>("flashEqualsFile");
    QTest::addColumn<int>("barPercent");  // when the run has ended

    const QStringList start = {"Sending bootloader info request", "Attempt to open connection"};
    const QStringList connected =
        start + QStringList{"Device connected", "Bootloader firmware version 2.7"};
    const QStringList programmed =
        connected +
        QStringList{"MCU erased", "Programming MCU in progress...", "Programming MCU completed"};
    const QString noResponse = "No response from the device. Operation failed";

    QTest::newRow("full update") << EDevice::Healthy
                                 << programmed + QStringList{"MCU verification successfull"}
                                 << "101"
                                 << "00" << true << 0;
    QTest::newRow("silent device") << EDevice::Silent << start + QStringList{noResponse} << "000"
                                   << "10" << false << 0;
    QTest::newRow("verification failure")
        << EDevice::WrongCrc << programmed + QStringList{"MCU verification failed"} << "101"
        << "00" << true << 100;
    // READ_CRC's three transmissions fill the bar; it stays full after the failure.
    QTest::newRow("no answer to READ_CRC")
        << EDevice::SilentAtReadCrc << programmed + QStringList{noResponse} << "101"
        << "00" << true << 100;
}

void CDialogUpdateTest::UpdateAgainstTheSimulator() {
    QFETCH(EDevice, device);
    QFETCH(QStringList, sentences);
    QFETCH(QString, buttons);
    QFETCH(QString, lists);
    QFETCH(bool, flashEqualsFile);
    QFETCH(int, barPercent);

    CDeviceConfig config;
    config.VersionMajor = 2;
    config.VersionMinor = 7;
    config.LineBaud = 460800;  // bytes take their line time, as on a cable
    config.PullFpgaFiles = false;
    switch (device) {
        case EDevice::Healthy:
            break;
        case EDevice::Silent:
            config.SilentFirst[kReadBootInfo] = kAlways;
            break;
        case EDevice::WrongCrc:
            config.ReadCrcXor = 0x0100;
            break;
        case EDevice::SilentAtReadCrc:
            config.SilentFirst[kReadCrc] = kAlways;
            break;
    }
    CDeviceSimulator simulator(config);
    QVERIFY(simulator.StartOnPty());

    CTempDir dir;
    const std::vector<std::uint8_t> image = Pattern(kImageSize, 3);
    CDialogHarness harness(std::vector<std::string>{simulator.SlavePath()});
    CVarnelDlg& dialog = *harness.Dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(harness.Find<QComboBox>("PortList")->itemText(0),
             QString::fromStdString("COM1  " + simulator.SlavePath()));

    harness.Chooser.SetPath(WriteHexImage(dir, "firmware.hex", kFlashAddress, image));
    QTest::mouseClick(harness.Find<QPushButton>("LoadMcuButton"), Qt::LeftButton);
    QTest::mouseClick(harness.Find<QPushButton>("UpdateButton"), Qt::LeftButton);

    QStringList expected = QStringList{"MCU file loaded successfully"} + sentences;
    auto shown = [&] {
        QStringList lines;
        for (const std::string& line : LogLines(dialog.GetLogText())) {
            lines << QString::fromStdString(line);
        }
        return lines;
    };
    // Generous: READ_CRC's three transmissions alone take nine seconds.
    QTRY_COMPARE_WITH_TIMEOUT(shown(), expected, 30000);
    // Nothing more follows (the application of the simulator stays quiet).
    QTest::qWait(3 * CVarnelDlg::kProgressPeriodMs);
    QCOMPARE(shown(), expected);

    auto flag = [&](const char* name) {
        return harness.Find<QWidget>(name)->isEnabled() ? QStringLiteral("1") : QStringLiteral("0");
    };
    QCOMPARE(flag("LoadMcuButton") + flag("LoadFpgaButton") + flag("UpdateButton"), buttons);
    QCOMPARE(flag("PortList") + flag("BaudList"), lists);

    const std::vector<std::uint8_t> flash = simulator.FlashBytes(kFlashAddress, kImageSize);
    QCOMPARE(flash == image, flashEqualsFile);

    auto* bar = harness.Find<QProgressBar>("ProgressBar");
    QVERIFY(bar->maximum() > bar->minimum());
    QCOMPARE((bar->value() - bar->minimum()) * 100 / (bar->maximum() - bar->minimum()), barPercent);
}

// Halfway through programming, Return, keypad Enter, Escape and the close box each ask whether to
// leave a device without complete firmware (No is the default, and keeps the update going); Yes
// ends the dialog through the exit steps.
void CDialogUpdateTest::EveryWayOutAsksWhileTheDeviceIsProgrammed() {
    CDeviceConfig config;
    config.LineBaud = 460800;
    config.PullFpgaFiles = false;
    config.ProgramDelayMs = 50;  // a long programming, as on a large image
    CDeviceSimulator simulator(config);
    QVERIFY(simulator.StartOnPty());
    CTempDir dir;
    const std::vector<std::uint8_t> image = Pattern(kImageSize, 5);
    CDialogHarness harness(std::vector<std::string>{simulator.SlavePath()});
    CVarnelDlg& dialog = *harness.Dialog;
    harness.Chooser.SetPath(WriteHexImage(dir, "firmware.hex", kFlashAddress, image));
    const QString leave = QString::fromUtf8(CUpdateWorkflow::kLeaveWhileRunning);

    enum class EWay { Return, KeypadEnter, Escape, CloseBox };
    QStringList asked;
    bool noWasTheDefault = true;
    bool runningAfterEachNo = true;
    bool closeRefused = true;
    QTimer::singleShot(0, [&] {
        const auto endLoop = qScopeGuard([&] {
            if (dialog.isVisible()) {
                dialog.done(-2);
            }
        });
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        harness.Find<QPushButton>("LoadMcuButton")->click();
        harness.Find<QPushButton>("UpdateButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            QString::fromStdString(dialog.GetLogText()).contains("Programming MCU in progress..."),
            10000);
        auto answer = [&](QMessageBox::StandardButton button) {
            WhenModalOpens<QMessageBox>([&, button](QMessageBox* box) {
                asked << box->text();
                noWasTheDefault =
                    noWasTheDefault && box->defaultButton() == box->button(QMessageBox::No);
                box->button(button)->click();
            });
        };
        for (const EWay way : {EWay::Return, EWay::KeypadEnter, EWay::Escape, EWay::CloseBox}) {
            answer(QMessageBox::No);
            switch (way) {
                case EWay::Return:
                    QTest::keyClick(&dialog, Qt::Key_Return);
                    break;
                case EWay::KeypadEnter:
                    QTest::keyClick(&dialog, Qt::Key_Enter, Qt::KeypadModifier);
                    break;
                case EWay::Escape:
                    QTest::keyClick(&dialog, Qt::Key_Escape);
                    break;
                case EWay::CloseBox:
                    closeRefused = !dialog.close();
                    break;
            }
            runningAfterEachNo = runningAfterEachNo && dialog.isVisible() &&
                                 dialog.GetWorkflow().GetOutcome().State == EUpdateState::Running;
        }
        answer(QMessageBox::Yes);
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    const int result = dialog.exec();

    QCOMPARE(asked, QStringList(5, leave));
    QVERIFY(noWasTheDefault);
    QVERIFY(runningAfterEachNo);
    QVERIFY(closeRefused);
    QCOMPARE(result, static_cast<int>(QDialog::Accepted));
    // Yes ran the exit steps: the worker stopped and the port closed before the trace ended.
    QCOMPARE(harness.TraceEnds.size(), std::size_t{1});
    QVERIFY(!harness.TraceEnds.front().WorkerRunning);
    QVERIFY(!harness.TraceEnds.front().PortOpen);
    QCOMPARE(QString::fromStdString(LogLines(dialog.GetLogText()).back()),
             QStringLiteral("Device disconnected"));
    QVERIFY(simulator.FlashBytes(kFlashAddress, kImageSize) != image);  // what was at stake
}

QTEST_MAIN(CDialogUpdateTest)
#include "dialog_update_test.moc"
