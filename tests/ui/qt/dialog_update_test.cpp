// Updates through the real dialog, offscreen: its buttons clicked, the real engine, worker and
// serial port on a pseudo-terminal, and the device simulator at the other end. Each run ends with
// the workflow's sentences and button states, and the device's flash tells what arrived.
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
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

QTEST_MAIN(CDialogUpdateTest)
#include "dialog_update_test.moc"
