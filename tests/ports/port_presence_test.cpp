// What a station learns of the ports that come and go: whether one can be opened yet, the stable
// name udev gives it, the stamp that tells a name made again from the old one, and the watch that
// wakes the station when a folder changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "ports/port_source.h"
#include "ports/port_watch.h"
#include "tests/ports/pty_pair.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Gives each test an empty folder that is removed afterwards, even when an assertion ends the test
// early.
class PortPresenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The address in the name separates fixtures alive at the same time; clearing the folder
        // first covers an address that an earlier run also had.
        Root = fs::path(::testing::TempDir()) /
               ("varnel-presence-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::remove_all(Root);
        fs::create_directories(Root);
    }
    void TearDown() override { fs::remove_all(Root); }
    fs::path Root;
};

// Links are followed, so a link is as ready as what it leads to. A plain file or a folder exists
// and may open, but is no character device.
TEST_F(PortPresenceTest, OnlyACharacterDeviceThatCanBeOpenedIsReady) {
    // The pair must live until the loop ends, since its slave side is the real character device
    // behind the two ready cases.
    CPtyPair pty;
    std::ofstream(Root / "plain") << "x";
    fs::create_symlink(pty.SlavePath(), Root / "link-to-pty");
    fs::create_symlink(Root / "gone", Root / "dangling");
    const struct {
        std::string Path;
        bool Ready;
    } cases[] = {
        {pty.SlavePath(), true},
        {(Root / "link-to-pty").string(), true},
        {(Root / "plain").string(), false},
        {(Root / "dangling").string(), false},
        {(Root / "missing").string(), false},
        {Root.string(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemPorts().IsReady(c.Path), c.Ready) << c.Path;
    }
}

// The lookup goes backwards, from a device to the link that leads to it. A dangling link must not
// stop the search, and a device without a link or a missing folder gives an empty name.
TEST_F(PortPresenceTest, TheStableNameIsTheByIdLinkToTheDevice) {
    CPtyPair first;
    CPtyPair second;
    const fs::path byId = Root / "by-id";
    fs::create_directories(byId);
    fs::create_symlink(first.SlavePath(), byId / "usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
    fs::create_symlink(Root / "elsewhere", byId / "usb-dangling");
    // Builds a new source for each call, so the by-id folder can differ while the device itself is
    // looked up in the real /dev.
    auto stableName = [](const std::string& device, const fs::path& folder) {
        return CPortSource({"/dev", "/sys/class/tty", folder.string()})
            .ReadPortInfo(device)
            .StableName;
    };
    EXPECT_EQ(stableName(first.SlavePath(), byId),
              (byId / "usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0").string());
    EXPECT_EQ(stableName(second.SlavePath(), byId), "");
    EXPECT_EQ(stableName(first.SlavePath(), Root / "no-such-folder"), "");
}

// Stamp of the name itself: for a link, of the link and not of its target.
std::string EntryStamp(const fs::path& path) {
    return ReadPortInfo(path.string()).Stamp.Entry;
}

// Stamp of what the name leads to, with links followed.
std::string DeviceStamp(const fs::path& path) {
    return ReadPortInfo(path.string()).Stamp.Device;
}

TEST_F(PortPresenceTest, ALinkMadeAgainGetsANewStamp) {
    CPtyPair pty;
    const fs::path link = Root / "unit";
    fs::create_symlink(pty.SlavePath(), link);
    const std::string first = EntryStamp(link);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(EntryStamp(link), first);
    // A file system may give the new link the inode number just freed, so the pause makes sure
    // that at least its times differ.
    std::this_thread::sleep_for(milliseconds(20));
    fs::remove(link);
    fs::create_symlink(pty.SlavePath(), link);
    EXPECT_NE(EntryStamp(link), first);
    EXPECT_EQ(EntryStamp(Root / "missing"), "");
}

TEST_F(PortPresenceTest, ANodeMadeAgainBehindTheSameLinkGetsANewDeviceStamp) {
    const fs::path node = Root / "node";
    const fs::path link = Root / "unit";
    std::ofstream(node).put('x');
    fs::create_symlink(node, link);
    const std::string first = DeviceStamp(link);
    EXPECT_FALSE(first.empty());
    // Through the link or directly, the same node gives the same device stamp.
    EXPECT_EQ(DeviceStamp(node), first);
    fs::create_hard_link(node,
                         Root / "kept");  // the old inode stays in use: the new node's differs
    fs::remove(node);
    EXPECT_EQ(DeviceStamp(link), "");  // dangling
    std::ofstream(node).put('x');
    EXPECT_NE(DeviceStamp(link), first);
}

// Covers both outcomes of a wait: false once the time is up with no change, true when an entry
// appears or goes.
TEST_F(PortPresenceTest, TheWatchWakesForEntriesThatComeAndGo) {
    CPortWatch watch;
    ASSERT_TRUE(watch.IsNotifying());
    watch.WatchFolders({Root.string()});
    EXPECT_FALSE(watch.WaitForChange(milliseconds(50)));  // nothing happened

    auto later = [](const std::function<void()>& change) {
        // The thread holds its own copy of the function, because the reference passed in may not
        // last as long. The delay lets the wait begin before the change happens.
        return std::thread([change] {
            std::this_thread::sleep_for(milliseconds(50));
            change();
        });
    };
    const fs::path link = Root / "unit";
    // The order matters, as the second change removes the link the first one made.
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { fs::create_symlink("/dev/null", link); },
             [&] { fs::remove(link); },
         }) {
        const auto start = std::chrono::steady_clock::now();
        std::thread changer = later(change);
        EXPECT_TRUE(watch.WaitForChange(milliseconds(5000)));
        changer.join();
        // Staying well below the 5000 ms limit shows that the change ended the wait, not the
        // timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(4000));
    }
}

TEST_F(PortPresenceTest, AFolderThatDoesNotExistYetIsWatchedThroughItsParent) {
    // udev makes /dev/serial/by-id with the first adapter and removes it with the last.
    const fs::path byId = Root / "serial" / "by-id";
    CPortWatch watch;
    // Neither serial nor by-id exists yet, so the closest folder there is to watch is Root.
    watch.WatchFolders({byId.string()});
    fs::create_directories(byId);
    EXPECT_TRUE(watch.WaitForChange(milliseconds(2000)));
    watch.WatchFolders({byId.string()});  // the folder now exists: watched itself
    // Nothing has changed since the folder was watched anew, so events from making it must not be
    // left over to wake this wait.
    EXPECT_FALSE(watch.WaitForChange(milliseconds(20)));
    fs::create_symlink("/dev/null", byId / "usb-unit");
    EXPECT_TRUE(watch.WaitForChange(milliseconds(2000)));
}

}  // namespace
