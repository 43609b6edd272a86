/*
 * Checks the state an engine keeps about itself, on engines built from no-port settings: its
 * values when new, setters that leave the old value in place when they refuse a new one, and
 * receive state that belongs to one engine. Public getters are read on the engine, while transmit
 * and decoder state is read through a probe attached to it.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "tests/engine/test_support.h"
#include "tests/engine/updater_probe.h"

namespace {

TEST(UpdaterRecordTest, FreshEngine) {
    CUpdater engine(NoPortSettings());
    CUpdaterProbe probe(engine);
    EXPECT_FALSE(engine.IsFpgaEnabled());
    EXPECT_FALSE(engine.IsMcuFileLoaded());
    EXPECT_FALSE(engine.AreVmeFilesLoaded());
    EXPECT_EQ(engine.GetProtocolMode(), 1);
    EXPECT_EQ(engine.GetLastSentCommand(), 0);
    EXPECT_EQ(probe.TxRetries(), 0);
    EXPECT_EQ(probe.TxPacketLen(), 0);
    EXPECT_EQ(probe.TxState(), 0);
    EXPECT_EQ(kFollowUpTransmissions, 2);
    EXPECT_EQ(probe.Request().StreamType, 0);
    EXPECT_FALSE(engine.IsPortOpen());
    EXPECT_FALSE(engine.IsWorkerRunning());

    CUpdaterSettings fpga = NoPortSettings();
    fpga.FpgaEnabled = true;
    EXPECT_TRUE(CUpdater(fpga).IsFpgaEnabled());
}

TEST(UpdaterRecordTest, SettersRefuseValuesOutsideTheirRange) {
    CUpdater engine(NoPortSettings());
    struct Row {
        std::uint8_t value;
        std::uint8_t modeAfter;
    };
    // The rows share one engine, so their order matters: 3 is refused while the mode is 1 and 255
    // while it is 2, and each leaves the mode set before it.
    for (const Row& row : {Row{0, 1}, Row{3, 1}, Row{2, 2}, Row{255, 2}, Row{1, 1}}) {
        engine.SetProtocolMode(row.value);
        EXPECT_EQ(engine.GetProtocolMode(), row.modeAfter) << int(row.value);
    }

    engine.SetMcuFileLoaded(1);
    engine.SetMcuFileLoaded(2);
    EXPECT_TRUE(engine.IsMcuFileLoaded());
    engine.SetMcuFileLoaded(0);
    // Refusing 2 after both 1 and 0 shows that it keeps the flag, rather than counting as true or
    // false.
    engine.SetMcuFileLoaded(2);
    EXPECT_FALSE(engine.IsMcuFileLoaded());

    engine.SetVmeFilesLoaded(1);
    engine.SetVmeFilesLoaded(7);
    EXPECT_TRUE(engine.AreVmeFilesLoaded());
    engine.SetVmeFilesLoaded(0);
    EXPECT_FALSE(engine.AreVmeFilesLoaded());
}

TEST(UpdaterRecordTest, TwoEnginesKeepTheirOwnDecoderState) {
    CTraceCapture quiet;
    CUpdater first(NoPortSettings());
    CUpdater second(NoPortSettings());
    CUpdaterProbe a(first);
    CUpdaterProbe b(second);
    a.BuildRxFrame({0x01, 0x10});  // DLE pending in the first engine only
    EXPECT_EQ(a.EscapePending(), 1);
    EXPECT_EQ(b.EscapePending(), 0);
    b.BuildRxFrame({0x01, 0x04});  // an EOT that the second engine must take as a frame end
    // If the pending escape were shared, this 0x04 would be stored as data and the length would be
    // 1.
    EXPECT_EQ(b.RxDataLen(), 0);
    a.BuildRxFrame({0x04});  // escaped: data in the first engine
    EXPECT_EQ(a.RxData(1), std::vector<std::uint8_t>{0x04});
}

}  // namespace
