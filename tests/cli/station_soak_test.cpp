// The station soak: many units through one station, as a production day would bring them, one in
// ten with a fault (silent, a wrong CRC, pulled out mid-programming). Every verdict and report
// line must be right, every good unit must hold the file, and the process must not grow: its open
// descriptors and threads the same after the last unit as after the tenth, its resident memory
// within 1 MiB. Each unit is stamped with a counter's value just after the image (and, from a
// program, with its number in the run): every unit has its own value, in the order the units
// started, none lost or repeated, and every good unit holds it.
//
// VARNEL_SOAK_UNITS sets the number of units (default 40, what CI runs under ThreadSanitizer;
// 200 is the full soak: `VARNEL_SOAK_UNITS=200 ctest --preset default -L station-soak`).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "runner/exit_codes.h"
#include "tests/cli/flash_process.h"
#include "tests/cli/station_fixture.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kDefaultUnits = 40;
constexpr int kUnitsAtOnce = 4;
constexpr std::uint32_t kStampAddress = 0x9D000400;  // just after the image

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizers' own memory moves the resident size
#else
constexpr bool kSanitized = false;
#endif

int SoakUnits() {
    const char* text = std::getenv("VARNEL_SOAK_UNITS");
    const int units = text != nullptr ? std::atoi(text) : 0;
    return units > 0 ? units : kDefaultUnits;
}

struct CProcessUse {
    std::size_t Descriptors = 0;
    std::size_t Threads = 0;
    long ResidentKiB = 0;
};

std::size_t EntriesIn(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

CProcessUse SampleProcess() {
    CProcessUse use;
    use.Descriptors = EntriesIn("/proc/self/fd");
    use.Threads = EntriesIn("/proc/self/task");
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    use.ResidentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
    return use;
}

// The station's thread keeps looking at the ports meanwhile, with a folder or a sysfs file open
// for a moment: the fewest descriptors and threads seen over a fifth of a second are what the
// process holds. What it leaked would stay in every sample.
CProcessUse MeasureProcess() {
    CProcessUse least = SampleProcess();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(milliseconds(20));
        const CProcessUse now = SampleProcess();
        least.Descriptors = std::min(least.Descriptors, now.Descriptors);
        least.Threads = std::min(least.Threads, now.Threads);
        least.ResidentKiB = now.ResidentKiB;
    }
    return least;
}

enum class EFault { None, Silent, WrongCrc, Pulled };

EFault FaultOf(int unit) {
    if (unit % 10 != 9) {
        return EFault::None;
    }
    static constexpr EFault kFaults[] = {EFault::Silent, EFault::WrongCrc, EFault::Pulled};
    return kFaults[(unit / 10) % 3];
}

const char* ExpectedFailure(EFault fault) {
    switch (fault) {
        case EFault::None:
            return "";
        case EFault::Silent:
            return "no-response";
        case EFault::WrongCrc:
            return "verification-failed";
        case EFault::Pulled:
            return "port-failed";
    }
    return "";
}

CDeviceConfig ConfigOf(EFault fault) {
    CDeviceConfig config = QuickUnitConfig();
    switch (fault) {
        case EFault::None:
            break;
        case EFault::Silent:
            config.SilentFirst[kReadBootInfo] = kAlways;
            break;
        case EFault::WrongCrc:
            config.ReadCrcXor = 0x0101;
            break;
        case EFault::Pulled:
            config.ProgramDelayMs = 20;
            config.UnplugAfterFrames = 4;  // during the programming
            break;
    }
    return config;
}

std::string UnitName(int unit) {
    char name[32];
    std::snprintf(name, sizeof name, "unit-%04d", unit);
    return name;
}

TEST(StationSoak, EveryVerdictAndReportLineRightAndTheProcessDoesNotGrow) {
    const int units = SoakUnits();
    CStationHarness bench;
    CStationSettings settings = bench.Settings();
    const std::string program =
        bench.GetFiles().Write("unit-number.sh", "#!/bin/sh\necho $VARNEL_UNIT\n");
    fs::permissions(program, fs::perms::owner_all);
    std::string error;
    settings.Job.Stamps = {*ParseStamp("0x9D000400,u32le,counter:1000:3", error),
                           *ParseStamp("0x9D000404,u16le,command:" + program, error)};
    settings.Job.StampStatePath = bench.GetFiles().PathOf("stamp-state");
    bench.Start(settings);
    std::map<std::string, EFault> faults;  // by port
    std::optional<CProcessUse> afterTenth;
    std::size_t goodUnits = 0;
    std::map<std::string, std::vector<std::uint8_t>> stampsHeld;  // by port
    for (int first = 0; first < units; first += kUnitsAtOnce) {
        std::vector<std::unique_ptr<CPluggedUnit>> batch;
        for (int unit = first; unit < std::min(units, first + kUnitsAtOnce); ++unit) {
            const EFault fault = FaultOf(unit);
            batch.push_back(bench.MakeUnit(UnitName(unit), ConfigOf(fault)));
            faults[batch.back()->LinkPath()] = fault;
            ASSERT_TRUE(batch.back()->Plug()) << batch.back()->LastError();
        }
        const std::size_t ended = static_cast<std::size_t>(first) + batch.size();
        const bool done = WaitUntil(
            [&] {
                for (const auto& unit : batch) {
                    unit->FollowUnplug();  // the system removes a pulled unit's name
                }
                return bench.Station().GetRecords().size() == ended &&
                       bench.Station().GetRunningCount() == 0;
            },
            seconds(60));
        ASSERT_TRUE(done) << "units ended: " << bench.Station().GetRecords().size() << " of "
                          << ended << ", started " << bench.Station().GetStartedCount()
                          << ", running " << bench.Station().GetRunningCount() << "\n"
                          << bench.Output();
        for (const auto& unit : batch) {
            if (faults[unit->LinkPath()] == EFault::None) {
                EXPECT_TRUE(HoldsTheImage(unit->Device())) << unit->LinkPath();
                stampsHeld[unit->LinkPath()] = unit->Device().FlashBytes(kStampAddress, 6);
                ++goodUnits;
            }
            unit->Pull();
        }
        batch.clear();
        if (!afterTenth && ended >= 10) {
            afterTenth = MeasureProcess();
        }
    }
    const CProcessUse atEnd = MeasureProcess();

    bench.Signal();
    EXPECT_EQ(bench.Join(), kExitDeviceFailed);

    // Every verdict right, each unit once.
    const std::vector<CUnitRecord> records = bench.Station().GetRecords();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(units));
    std::map<std::string, int> seen;
    int wrongVerdicts = 0;
    for (const CUnitRecord& record : records) {
        ++seen[record.Port];
        const EFault fault = faults.at(record.Port);
        const std::string failure = record.Succeeded() ? "" : FailureName(record);
        if (failure != ExpectedFailure(fault) || record.Succeeded() != (fault == EFault::None)) {
            ++wrongVerdicts;
            ADD_FAILURE() << record.Port << ": " << failure << " " << record.Error;
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(units));

    // Each unit's counter value is the one for its place in the order of starting, so the
    // values are distinct, in that order, none lost; a good unit holds its own.
    std::set<std::uint64_t> counterValues;
    int wrongStamps = 0;
    for (const CUnitRecord& record : records) {
        if (record.Stamps.size() != 2) {
            ++wrongStamps;
            ADD_FAILURE() << record.Port << ": " << record.Stamps.size() << " stamps";
            continue;
        }
        const std::uint64_t value = std::stoull(record.Stamps[0].Value);
        const std::uint64_t started = std::stoull(record.Stamps[1].Value);
        counterValues.insert(value);
        const auto held = stampsHeld.find(record.Port);
        const bool holdsIt =
            held == stampsHeld.end() ||
            held->second == std::vector<std::uint8_t>{static_cast<std::uint8_t>(value),
                                                      static_cast<std::uint8_t>(value >> 8),
                                                      0,
                                                      0,
                                                      static_cast<std::uint8_t>(started),
                                                      0};
        if (value != 1000 + 3 * (started - 1) || !holdsIt) {
            ++wrongStamps;
            ADD_FAILURE() << record.Port << ": unit " << started << " stamped " << value;
        }
    }
    EXPECT_EQ(counterValues.size(), static_cast<std::size_t>(units));
    const CStationSummary summary = bench.Station().GetSummary();
    EXPECT_EQ(static_cast<std::size_t>(summary.Succeeded), goodUnits);
    EXPECT_EQ(summary.Failed, units - static_cast<int>(goodUnits));
    EXPECT_EQ(summary.Interrupted, 0);

    // Every report line there and right.
    const auto rows = ReadReport(bench.ReportPath());
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(units) + 1);
    int lostOrWrongLines = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto found = faults.find(rows[i].size() == 14 ? rows[i][1] : "");
        if (found == faults.end() || rows[i][4] != ExpectedFailure(found->second) ||
            rows[i][3] != (found->second == EFault::None ? "true" : "false")) {
            ++lostOrWrongLines;
            ADD_FAILURE() << "report line " << i;
        }
    }

    ASSERT_TRUE(afterTenth);
    const long growthKiB = atEnd.ResidentKiB - afterTenth->ResidentKiB;
    std::printf(
        "station soak: %d units (%zu good), %d wrong verdicts, %d lost or wrong report "
        "lines, %zu distinct counter stamps, %d out of order or not held; after the tenth: %zu "
        "descriptors, %zu threads, %ld KiB resident; after "
        "the last: %zu descriptors, %zu threads, %ld KiB resident (%+ld KiB)\n",
        units, goodUnits, wrongVerdicts, lostOrWrongLines, counterValues.size(), wrongStamps,
        afterTenth->Descriptors, afterTenth->Threads, afterTenth->ResidentKiB, atEnd.Descriptors,
        atEnd.Threads, atEnd.ResidentKiB, growthKiB);
    EXPECT_EQ(atEnd.Descriptors, afterTenth->Descriptors);
    EXPECT_EQ(atEnd.Threads, afterTenth->Threads);
    if (!kSanitized) {
        EXPECT_LT(growthKiB, 1024);
    }
}

}  // namespace
