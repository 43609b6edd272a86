// The engine's file entries, LoadHexFile_FW and LoadHexFile_FPGA, over the real file holder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "engine/updater.h"
#include "tests/engine/updater_probe.h"
#include "tests/files/files_test_support.h"

namespace {

// Three lines whose data record lands in the device's flash image.
const std::string kAddressLine = ":020000041D00DD\n";
// The first record sets the upper address half to 0x1D00, so the sixteen data bytes 00 to 0F land
// at 0x1D000000. Both checksums hold: in the data record 0x10 + 0x78 = 0x88, and 0x78 brings the
// sum to 0x100.
const std::string kFlashLines =
    kAddressLine + ":10000000000102030405060708090A0B0C0D0E0F78\n" + kEndOfFileLine;

// GoogleTest builds a new fixture for each test, so no loaded file or flag carries over. Members
// are destroyed in reverse order, so Engine goes before the directory holding its files.
class EngineFileEntries : public ::testing::Test {
  protected:
    CTempDir Dir;
    CTraceCapture Trace;
    CUpdater Engine;
};

TEST_F(EngineFileEntries, McuFileFlagFollowsEachLoad) {
    const CLoadResult loaded = Engine.LoadHexFile_FW(Dir.Write("fw.hex", kFlashLines));
    EXPECT_TRUE(loaded);
    // Count covers every line, the address and end-of-file records included, not just data
    // records.
    EXPECT_EQ(loaded.Count, 3);
    EXPECT_TRUE(Engine.IsMcuFileLoaded());
    EXPECT_EQ(Trace.Text(),
              "[LoadHexFile] file HEX ready, lenght is 3 lines [hex 0x   3]\n"
              "[LoadHexFile_FW] file HEX ready\n");

    // A cancelled choice: the earlier file stays open but no longer counts as loaded.
    Trace.Clear();
    EXPECT_EQ(Engine.LoadHexFile_FW(std::nullopt).Fault, ELoadFault::NothingChosen);
    EXPECT_FALSE(Engine.IsMcuFileLoaded());
    EXPECT_TRUE(CUpdaterProbe(Engine).Files().IsHexOpen());
    EXPECT_EQ(Trace.Text(), "");

    // A file with a line that is not a record.
    ASSERT_TRUE(Engine.LoadHexFile_FW(Dir.Write("ok.hex", kFlashLines)));
    // The good load has set the flag again, so the false flag below comes from the refused file
    // and not from the earlier cancel. Clearing drops that load's two ready lines from the exact
    // comparison.
    Trace.Clear();
    const CLoadResult refused =
        Engine.LoadHexFile_FW(Dir.Write("bad.hex", kAddressLine + "garbage\n" + kEndOfFileLine));
    EXPECT_EQ(refused.Fault, ELoadFault::NotARecord);
    EXPECT_EQ(refused.Line, 2);
    EXPECT_FALSE(Engine.IsMcuFileLoaded());
    EXPECT_EQ(Trace.Text(), "[LoadHexFile] line 2: does not begin with ':'\n");
}

// Nothing chosen (the file dialog cancelled) reaches no loader: what was loaded stays as it was.
TEST_F(EngineFileEntries, CancelledChoiceKeepsWhatWasLoaded) {
    ASSERT_TRUE(Engine.LoadHexFile_FW(Dir.Write("fw.hex", kFlashLines)));
    ASSERT_TRUE(Engine.LoadHexFile_FPGA('d', Dir.Write("data.vme", Pattern(1024, 1))));
    CImageFiles& files = CUpdaterProbe(Engine).Files();
    // Both paths are copied before the cancelled calls, so the later comparisons are against the
    // earlier state.
    const std::string hexPath = files.GetHexFilePath();
    const std::string dataPath = files.GetDataFilePath();

    EXPECT_EQ(Engine.LoadHexFile_FW(std::nullopt).Fault, ELoadFault::NothingChosen);
    EXPECT_EQ(Engine.LoadHexFile_FPGA('d', std::nullopt).Fault, ELoadFault::NothingChosen);
    EXPECT_EQ(files.GetHexFilePath(), hexPath);
    EXPECT_EQ(files.GetHexLineCount(), 3);
    // Reading starts again from the top; a record coming back shows the file is still readable,
    // not just that its path and count were kept.
    ASSERT_TRUE(files.RewindHexFile());
    std::vector<std::uint8_t> record(496);
    EXPECT_GT(files.ReadNextHexRecord(record.data(), 495), 0);
    EXPECT_EQ(files.GetDataFilePath(), dataPath);
    EXPECT_EQ(files.GetDataSize(), 1024);
}

TEST_F(EngineFileEntries, EmptyMcuFileIsNotLoaded) {
    ASSERT_TRUE(Engine.LoadHexFile_FW(Dir.Write("fw.hex", kFlashLines)));
    const CLoadResult empty = Engine.LoadHexFile_FW(Dir.Write("empty.hex", ""));
    EXPECT_EQ(empty.Fault, ELoadFault::EmptyFile);
    EXPECT_EQ(empty.Count, 0);
    EXPECT_FALSE(Engine.IsMcuFileLoaded());
}

TEST_F(EngineFileEntries, FpgaEntryLogsTheTypeAndSetsNoFlag) {
    struct Row {
        char Type;
        std::size_t Size;
        bool Loaded;
        std::string TraceText;
    };
    // Size zero splits the types: 'a' logs its size and is refused, while 'd' is accepted. The
    // unknown type 'x' leaves no trace at all.
    const std::vector<Row> rows = {
        {'a', 1000, true,
         "[LoadHexFile_vme] file ALGO size is 1000 bytes [hex 0x 3e8]\n"
         "[LoadHexFile_FPGA] file VME ready type [a]\n"},
        {'d', 1024, true,
         "[LoadHexFile_vme] file DATA size is 1024 bytes [hex 0x 400]\n"
         "[LoadHexFile_FPGA] file VME ready type [d]\n"},
        {'a', 0, false, "[LoadHexFile_vme] file ALGO size is 0 bytes [hex 0x   0]\n"},
        {'d', 0, true,
         "[LoadHexFile_vme] file DATA size is 0 bytes [hex 0x   0]\n"
         "[LoadHexFile_FPGA] file VME ready type [d]\n"},
        {'x', 10, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(1, row.Type) + " " + std::to_string(row.Size));
        Trace.Clear();
        EXPECT_EQ(
            Engine.LoadHexFile_FPGA(row.Type, Dir.Write("f.vme", Pattern(row.Size, 1))).IsLoaded(),
            row.Loaded);
        EXPECT_EQ(Trace.Text(), row.TraceText);
        // One engine serves all rows, so this stays false even after both an 'a' and a 'd' file
        // have loaded.
        EXPECT_FALSE(Engine.AreVmeFilesLoaded());
    }
}

}  // namespace
