#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogTest, FormatsAsPrintfAndAddsNothing) {
    CTraceCapture trace;
    const std::string first = "[LoadHexFile] file HEX ready, lenght is 26 lines [hex 0x  1a]\n";
    EXPECT_EQ(Log("[LoadHexFile] file HEX ready, lenght is %d lines [hex 0x%4x]\n", 26, 26),
              static_cast<int>(first.size()));
    Log(" 0x%x", 0xAB);
    const std::string long_text(3000, 'z');
    Log("%s", long_text.c_str());
    EXPECT_EQ(trace.Text(), first + " 0xab" + long_text);
}

TEST(LogTest, EachCallIsOneUnitWhicheverThreadWrites) {
    CTraceCapture trace;
    const std::string filler(700, '.');  // longer than the formatting buffer on the stack
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t, &filler] {
            for (int i = 0; i < 500; ++i) {
                Log("[T%d] %04d %s end\n", t, i, filler.c_str());
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    std::istringstream lines(trace.Text());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_EQ(line.size(), 4 + 1 + 4 + 1 + filler.size() + 4) << line.substr(0, 40);
        ASSERT_EQ(line.substr(line.size() - 4), " end");
    }
    EXPECT_EQ(count, 4 * 500);
}

TEST(LogTest, SinksChainBackWhenACaptureEnds) {
    CTraceCapture outer;
    {
        CTraceCapture inner;
        Log("inner\n");
        EXPECT_EQ(inner.Text(), "inner\n");
    }
    Log("outer\n");
    EXPECT_EQ(outer.Text(), "outer\n");
}

TEST(LogDeathTest, TextAfterStandardOutputClosedIsDropped) {
    EXPECT_EXIT(
        {
            Log("before\n");
            CloseStandardOutput();
            for (int i = 0; i < 1000; ++i) {
                Log("after %d\n", i);
            }
            CloseStandardOutput();  // a second close is harmless too
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Standard output fully buffered, as a file or a pipe is by Windows' C runtime even when asked for
// line buffering: each whole line is in the file at once, a line's first piece waits for its end.
TEST(LogDeathTest, StandardOutputGoesOutALineAtATime) {
    const std::string path = ::testing::TempDir() + "varnel-log-line-test.txt";
    EXPECT_EXIT(
        {
            if (std::freopen(path.c_str(), "w", stdout) == nullptr) {
                std::_Exit(3);
            }
            static char buffer[1 << 16];
            std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
            Log("[SerialLink] open \\\\.\\COM2: File not found\n");
            Log("[BuildRxFrame] bytes");
            std::FILE* reader = std::fopen(path.c_str(), "rb");
            char seen[256] = {};
            const std::size_t count = reader ? std::fread(seen, 1, sizeof seen - 1, reader) : 0;
            const bool wholeLineOnly =
                std::string(seen, count) == "[SerialLink] open \\\\.\\COM2: File not found\n";
            std::_Exit(wholeLineOnly ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::remove(path.c_str());
}

}  // namespace

namespace {

// Keeps what one thread's sink gets, without the capture's restore of the process's sink.
class CCollectingSink : public CTraceSink {
  public:
    void Write(const char* text, std::size_t length) override { Text.append(text, length); }
    std::string Text;  // written under the trace lock; read after the writers joined
};

TEST(LogTest, AThreadsOwnSinkTakesItsLinesWholeAndOnlyItsLines) {
    CTraceCapture process;
    const std::string filler(700, '.');
    CCollectingSink sinks[3];
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([t, &sinks, &filler] {
            CThreadTraceScope scope(&sinks[t]);
            for (int i = 0; i < 300; ++i) {
                Log("[T%d] %04d %s end\n", t, i, filler.c_str());
            }
        });
    }
    Log("[main] not in any thread's sink\n");
    for (auto& w : writers) {
        w.join();
    }
    for (int t = 0; t < 3; ++t) {
        std::istringstream lines(sinks[t].Text);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            ASSERT_EQ(line.rfind("[T" + std::to_string(t) + "] ", 0), 0u) << line.substr(0, 20);
            ASSERT_EQ(line.substr(line.size() - 4), " end");
            ++count;
        }
        EXPECT_EQ(count, 300);
    }
    EXPECT_EQ(process.Text(), "[main] not in any thread's sink\n");
    // The scope put the thread back on the process's sink.
    EXPECT_EQ(GetThreadTraceSink(), nullptr);
}

}  // namespace
