// What the system knows of each port, read from a fake sysfs tree: /sys/class/tty/<name>/device
// points into a device tree where a USB device directory holds its descriptors, and the device's
// driver link and (ftdi_sio) latency timer sit next to the tty's device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ports/port_source.h"
#include "ports/windows_instance_id.h"

namespace {

namespace fs = std::filesystem;

// The facts sysfs gives: USB ids, maker, product, serial number, driver, latency timer.
struct CSysfsFacts {
    // Expected values carry no newline, though the fake files end in one as sysfs files do, so the
    // reader has to trim it. A fact the tree lacks is an empty string.
    std::string VendorId, ProductId, Manufacturer, Product, SerialNumber, Driver;
    // No value means there is no latency_timer file, which a number such as 0 could not say.
    std::optional<int> LatencyTimerMs;
};

struct CDetailsCase {
    const char* Name;
    const char* Device;  // under the fake /dev
    CSysfsFacts Expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CDetailsCase; a failure then prints the case's name.
void PrintTo(const CDetailsCase& c, std::ostream* os) {
    *os << c.Name;
}

// Builds the whole tree anew for each case, so a case picks its port by name alone and cannot
// disturb the next one.
class PortDetailsTest : public ::testing::TestWithParam<CDetailsCase> {
  protected:
    void SetUp() override {
        // The object's address keeps fixtures that live at once apart. An address can come back in
        // a later run, so leftovers under that name are removed before building.
        Root = fs::path(::testing::TempDir()) /
               ("varnel-details-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::remove_all(Root);
        const fs::path usb = Root / "devices" / "usb1";
        File(usb / "1-1" / "idVendor", "0403\n");
        File(usb / "1-1" / "idProduct", "6001\n");
        File(usb / "1-1" / "manufacturer", "FTDI\n");
        File(usb / "1-1" / "product", "FT232R USB UART\n");
        File(usb / "1-1" / "serial", "A10K3XYZ\n");
        // The link's target lies two levels below the descriptors: ttyUSB0, then 1-1:1.0, then 1-1
        // with idVendor. The reader has to climb until it finds them.
        TtyEntry("ttyUSB0", usb / "1-1" / "1-1:1.0" / "ttyUSB0");
        File(usb / "1-1" / "1-1:1.0" / "ttyUSB0" / "latency_timer", "16\n");
        Driver(usb / "1-1" / "1-1:1.0" / "ttyUSB0", "ftdi_sio");
        File(usb / "1-3" / "idVendor", "1a86\n");
        File(usb / "1-3" / "idProduct", "7523\n");
        // This adapter has only its two ids: no text descriptors, driver link or latency timer, so
        // those facts must come back empty and not fail the read.
        TtyEntry("ttyUSB1", usb / "1-3" / "1-3:1.0" / "ttyUSB1");
        File(usb / "1-2" / "idVendor", "2e8a\n");
        File(usb / "1-2" / "idProduct", "000a\n");
        File(usb / "1-2" / "product", "Pico\n");
        // Here the link ends at the interface directory itself, so the descriptors are one level
        // up, not two.
        TtyEntry("ttyACM3", usb / "1-2" / "1-2:1.0");
        Driver(usb / "1-2" / "1-2:1.0", "cdc_acm");
        const fs::path uart = Root / "devices" / "platform" / "serial8250";
        // No directory above this target holds an idVendor, so the climb finds nothing and the
        // port counts as not USB, yet its driver is still read.
        TtyEntry("ttyS0", uart / "tty" / "ttyS0");
        Driver(uart / "tty" / "ttyS0", "serial8250");
        // There is no class/tty entry called station-7, so its facts can only be found by
        // following the link to ttyUSB0 first.
        fs::create_symlink(Root / "dev" / "ttyUSB0", Root / "dev" / "station-7");
    }
    void TearDown() override { fs::remove_all(Root); }

    // The driver's name is the last part of the link's target. The device directory must already
    // exist, so TtyEntry or File comes first for it.
    void Driver(const fs::path& device, const std::string& name) const {
        const fs::path driver = Root / "bus" / "drivers" / name;
        fs::create_directories(driver);
        fs::create_symlink(driver, device / "driver");
    }

    // Makes the missing parent folders too, so files can be written in any order.
    static void File(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // Creates both sides of a port: the sysfs entry whose device link leads into the device tree,
    // and an empty plain file that stands for the node under dev.
    void TtyEntry(const std::string& name, const fs::path& target) const {
        fs::create_directories(Root / "class" / "tty" / name);
        fs::create_directories(target);
        fs::create_symlink(target, Root / "class" / "tty" / name / "device");
        File(Root / "dev" / name, "");
    }

    fs::path Root;
};

TEST_P(PortDetailsTest, ReadsTheUsbDescriptorsAboveTheTty) {
    const CDetailsCase& c = GetParam();
    // Only the device and tty folders are given; stable names are not checked here.
    const CPortSource source({(Root / "dev").string(), (Root / "class" / "tty").string()});
    const CPortInfo details = source.ReadPortInfo((Root / "dev" / c.Device).string());
    EXPECT_EQ(details.VendorId, c.Expected.VendorId);
    EXPECT_EQ(details.ProductId, c.Expected.ProductId);
    EXPECT_EQ(details.Manufacturer, c.Expected.Manufacturer);
    EXPECT_EQ(details.Product, c.Expected.Product);
    EXPECT_EQ(details.SerialNumber, c.Expected.SerialNumber);
    // The expected answer follows from the vendor id: a port is USB exactly when one was found.
    EXPECT_EQ(details.IsUsb(), !c.Expected.VendorId.empty());
    EXPECT_EQ(details.Driver, c.Expected.Driver);
    EXPECT_EQ(details.LatencyTimerMs, c.Expected.LatencyTimerMs);
}

const CSysfsFacts kFtdi{"0403", "6001", "FTDI", "FT232R USB UART", "A10K3XYZ", "ftdi_sio", 16};

INSTANTIATE_TEST_SUITE_P(
    Cases, PortDetailsTest,
    ::testing::Values(
        CDetailsCase{"UsbSerialConverterTwoLevelsUp", "ttyUSB0", kFtdi},
        CDetailsCase{"ModemClassOneLevelUpWithoutMakerOrSerial", "ttyACM3",
                     CSysfsFacts{"2e8a", "000a", "", "Pico", "", "cdc_acm", std::nullopt}},
        CDetailsCase{"LinkToTheDevice", "station-7", kFtdi},
        CDetailsCase{"UsbWithoutProductString", "ttyUSB1",
                     CSysfsFacts{"1a86", "7523", "", "", "", "", std::nullopt}},
        CDetailsCase{"BuiltInUart", "ttyS0", {"", "", "", "", "", "serial8250", std::nullopt}},
        CDetailsCase{"NoSuchDevice", "ttyUSB9", {}}),
    [](const ::testing::TestParamInfo<CDetailsCase>& info) {
        // GoogleTest builds the test's name from this, so case names must be unique and free of
        // spaces and punctuation.
        return std::string(info.param.Name);
    });

// Windows: the instance ids of a port and its parents, as the device manager shows them.
TEST(WindowsInstanceIds, GiveTheUsbDeviceBehindThePort) {
    // Each chain starts with the port's own id and goes on to its parents. Vendor and product are
    // expected in lower case, so VID_2E8A gives 2e8a, while the serial number keeps its case.
    const struct {
        const char* Name;
        std::vector<std::string> Chain;
        std::string Vendor, Product, Serial;
    } cases[] = {
        {"FtdiPortUnderItsUsbDevice",
         {"FTDIBUS\\VID_0403+PID_6001+A10K3XYZA\\0000", "USB\\VID_0403&PID_6001\\A10K3XYZ"},
         "0403",
         "6001",
         "A10K3XYZ"},
        {"InterfaceOfACompositeDevice",
         {"USB\\VID_2E8A&PID_000A&MI_00\\6&1A2B3C4&0&0000", "USB\\VID_2E8A&PID_000A\\E6614C311B"},
         "2e8a",
         "000a",
         "E6614C311B"},
        {"NoSerialNumberWindowsMadeOneUp",
         {"USB\\VID_1A86&PID_7523\\5&2C9B8F1&0&2"},
         "1a86",
         "7523",
         ""},
        {"BuiltInUart", {"ACPI\\PNP0501\\1", "ACPI\\PNP0A08\\0"}, "", "", ""},
        {"UsbHubWithoutIds", {"USB\\ROOT_HUB30\\4&1B2C&0&0"}, "", "", ""},
        {"Nothing", {}, "", "", ""},
    };
    // The serial number comes from the USB device's id, not the port's: FTDIBUS has A10K3XYZA
    // where its parent has A10K3XYZ. A last part with ampersands, such as 5&2C9B8F1&0&2, is no
    // serial number and gives an empty one.
    for (const auto& c : cases) {
        const CPortInfo details = UsbIdentityFromInstanceIds(c.Chain);
        EXPECT_EQ(details.VendorId, c.Vendor) << c.Name;
        EXPECT_EQ(details.ProductId, c.Product) << c.Name;
        EXPECT_EQ(details.SerialNumber, c.Serial) << c.Name;
    }
}

}  // namespace
