// The dialog's smaller pieces: the port table given in the environment, the file dialog's filters,
// the hand-over of notifications from the worker's thread, and the committed icon files.
#include <QImage>
#include <QImageReader>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "tests/files/files_test_support.h"
#include "ui/file_filter.h"
#include "ui/qt/open_file_dialog.h"
#include "ui/qt/port_table_variable.h"
#include "ui/qt/posted_notifier.h"

#ifndef VARNEL_RESOURCES_DIR
#error "VARNEL_RESOURCES_DIR must name ui/resources"
#endif

// Receives the doorbell on the test's thread, as the dialog does.
class CReceiver : public QObject {
    Q_OBJECT

  public:
    // The count is held by reference, so a test can still read it after the receiver is gone.
    explicit CReceiver(int& rings) : Rings(rings) {}

    CPostedNotifier Notifier{this, &CReceiver::OnPosted};
    std::vector<CEngineNotification> Received;
    int& Rings;

    // One call drains the whole queue, however many notifications were posted since the last ring,
    // so Received can grow by several entries while Rings grows by one.
    void OnPosted() {
        ++Rings;
        for (const CEngineNotification& n : Notifier.TakeAll()) {
            Received.push_back(n);
        }
    }
};

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// of the same name, which runs once per row.
class CFrontEndPiecesTest : public QObject {
    Q_OBJECT

  private slots:
    void PortTableVariable_data();
    void PortTableVariable();
    void FileDialogFilters_data();
    void FileDialogFilters();
    void NotificationsArriveInOrderWithTheirData();
    void PendingDoorbellDiesWithItsReceiver();
    void IconFilesHoldEverySize();
};

// QTest::addColumn and QFETCH carry the paths through Qt's meta-type system, which needs this
// declaration before its first use.
Q_DECLARE_METATYPE(std::vector<std::string>)

void CFrontEndPiecesTest::PortTableVariable_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("unset");
    QTest::addColumn<bool>("given");
    QTest::addColumn<std::vector<std::string>>("paths");

    using Paths = std::vector<std::string>;
    QTest::newRow("unset") << QByteArray() << true << false << Paths{};
    QTest::newRow("empty") << QByteArray("") << false << false << Paths{};
    // Splits into three empty pieces; with all of them skipped the answer is no table at all, not
    // a table with no ports.
    QTest::newRow("only separators") << QByteArray("::") << false << false << Paths{};
    QTest::newRow("one path") << QByteArray("/dev/pts/4") << false << true << Paths{"/dev/pts/4"};
    // Five pieces, of which the first, third and last are empty; the two paths keep their order.
    QTest::newRow("two paths, empty pieces skipped")
        << QByteArray(":/dev/pts/4::/dev/ttyUSB0:") << false << true
        << Paths{"/dev/pts/4", "/dev/ttyUSB0"};
    QTest::newRow("spaces are part of a path")
        << QByteArray("/tmp/my port") << false << true << Paths{"/tmp/my port"};
}

void CFrontEndPiecesTest::PortTableVariable() {
    QFETCH(QByteArray, value);
    QFETCH(bool, unset);
    QFETCH(bool, given);
    QFETCH(std::vector<std::string>, paths);
    // constData() never returns null, even for an empty array, so the unset variable needs its own
    // column to reach the parser as nullptr.
    const auto parsed = ParsePortTableVariable(unset ? nullptr : value.constData());
    QCOMPARE(parsed.has_value(), given);
    if (given) {
        QCOMPARE(*parsed, paths);
    }
}

void CFrontEndPiecesTest::FileDialogFilters_data() {
    QTest::addColumn<QByteArray>("filter");
    QTest::addColumn<QString>("qtFilter");
    QTest::addColumn<QString>("title");
    QTest::newRow("MCU") << QByteArray("MCU file (*.hex)|*.hex|")
                         << "MCU file (*.hex);;All files (*)"
                         << "Open MCU file";
    // "Load MCU File" offers the firmware bundles beside the HEX files.
    QTest::newRow("MCU or bundle") << QByteArray(kMcuFileFilter)
                                   << "MCU file (*.hex *.varnel);;Firmware bundle (*.varnel);;"
                                      "All files (*)"
                                   << "Open MCU file";
    QTest::newRow("algo") << QByteArray("FPGA algo file (*.vme)|*.vme|")
                          << "FPGA algo file (*.vme);;All files (*)"
                          << "Open FPGA algo file";
    // Here the patterns come from the second field of each pair, with the semicolon turned into a
    // space; the title uses the first description only.
    QTest::newRow("description without patterns")
        << QByteArray("Images|*.png;*.jpg|Text|*.txt|")
        << "Images (*.png *.jpg);;Text (*.txt);;All files (*)"
        << "Open Images";
}

void CFrontEndPiecesTest::FileDialogFilters() {
    QFETCH(QByteArray, filter);
    QFETCH(QString, qtFilter);
    QFETCH(QString, title);
    QCOMPARE(QtFileFilter(filter.constData()), qtFilter);
    QCOMPARE(QString::fromStdString(FileDialogTitle(filter.constData())), title);
}

// Two threads post at once (the worker, and a second engine's worker in a later run); the
// receiver's thread gets every notification with its data, each thread's in the order posted.
void CFrontEndPiecesTest::NotificationsArriveInOrderWithTheirData() {
    int rings = 0;
    CReceiver receiver(rings);
    constexpr std::uint32_t kPerThread = 2000;
    // Runs on both threads. The data bytes repeat the low 16 bits of the code, low byte first:
    // 1999 (0x07CF) gives 0xCF, 0x07, so data paired with the wrong notification shows up.
    auto post = [&](EEngineEvent event) {
        for (std::uint32_t i = 0; i < kPerThread; ++i) {
            CEngineNotification n;
            n.Event = event;
            n.Code = i;
            n.Data = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
            n.DataLength = 2;
            receiver.Notifier.PostNotification(n);
        }
    };
    std::thread first(post, EEngineEvent::Response);
    std::thread second(post, EEngineEvent::TransmitFailure);
    // The wait runs this thread's event loop, which is what lets OnPosted be called; Received is
    // therefore filled and read on one thread and needs no lock.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.Received.size(), std::size_t{2 * kPerThread}, 20000);
    first.join();
    second.join();

    // Expected next code for each event, starting at 0. The two threads may interleave freely, but
    // a lost, repeated or swapped notification within one thread breaks its count.
    std::map<EEngineEvent, std::uint32_t> next;
    for (const CEngineNotification& n : receiver.Received) {
        QCOMPARE(n.Code, next[n.Event]++);
        QCOMPARE(n.Data[0], static_cast<std::uint8_t>(n.Code));
        QCOMPARE(n.Data[1], static_cast<std::uint8_t>(n.Code >> 8));
    }
    QCOMPARE(next[EEngineEvent::Response], kPerThread);
    QCOMPARE(next[EEngineEvent::TransmitFailure], kPerThread);
    // One ring serves many notifications.
    QVERIFY(rings < static_cast<int>(2 * kPerThread));
}

void CFrontEndPiecesTest::PendingDoorbellDiesWithItsReceiver() {
    int rings = 0;
    auto receiver = std::make_unique<CReceiver>(rings);
    // Posted from the receiver's own thread with no event loop running in between, so the ring is
    // still pending when the receiver is destroyed.
    receiver->Notifier.PostNotification(CEngineNotification{EEngineEvent::Response, 1, {}, 0});
    receiver.reset();
    // Delivers whatever is still queued; Qt drops the events posted to a QObject when it is
    // destroyed.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(rings, 0);  // nothing reached the destroyed receiver
}

// The PNGs in every size, and the .ico holding the same pictures (what the Windows build uses).
void CFrontEndPiecesTest::IconFilesHoldEverySize() {
    const QString dir = QStringLiteral(VARNEL_RESOURCES_DIR);
    QImageReader ico(dir + "/varnel.ico");
    QList<int> icoSides;
    for (int i = 0; i < ico.imageCount(); ++i) {
        QVERIFY(ico.jumpToImage(i));
        const QImage fromIco = ico.read();
        QVERIFY2(!fromIco.isNull(), qPrintable(ico.errorString()));
        icoSides << fromIco.width();
        const QImage png(dir + QStringLiteral("/varnel-%1.png").arg(fromIco.width()));
        QVERIFY2(!png.isNull(), qPrintable(QStringLiteral("no PNG of %1").arg(fromIco.width())));
        // QImage equality also compares the pixel format, and the two readers may choose different
        // ones, so both sides are converted first.
        QCOMPARE(fromIco.convertToFormat(QImage::Format_ARGB32),
                 png.convertToFormat(QImage::Format_ARGB32));
    }
    // The order in the .ico counts too, and a file that yields no pictures fails here, since the
    // loop above would then check nothing.
    QCOMPARE(icoSides, (QList<int>{16, 32, 48, 64, 128, 256}));
}

QTEST_MAIN(CFrontEndPiecesTest)
#include "front_end_pieces_test.moc"
