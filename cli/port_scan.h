// The ports that a run's selectors (cli/port_selector.h) match at a moment, each with the USB
// identity the system gives it: what --port names when a run starts, what --wait waits for and
// what a station looks at each time ports come or go.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/port_selector.h"
#include "serial/port_details.h"

// Where ports and their identities are looked up; a test points it at a fake tree.
struct CPortEnvironment {
    std::string DevRoot = "/dev";
    std::string SysTtyRoot = "/sys/class/tty";
    std::string ByIdFolder = "/dev/serial/by-id";
    // The ports "all" stands for; nothing: the serial devices under DevRoot.
    std::function<std::vector<std::string>()> AllPorts;
    // Whether a port has a device one may open now (a test may say so of anything); nothing:
    // IsPortReady.
    std::function<bool(const std::string&)> IsReady;
};

struct CMatchedPort {
    std::string Path;          // as the selector found it (a by-id link, /dev/ttyUSB3, COM3)
    std::string Key;           // the device itself: two names of one port have one key
    std::string Stamp;         // this appearance of the name (PortEntryStamp)
    std::string DeviceStamp;   // the node it leads to (PortDeviceStamp)
    CUsbPortDetails Identity;  // empty when not a USB adapter
    bool ByIdentity = false;   // chosen by serial: or usb: (checked again before opening)
    std::string Selector;      // the --port text that chose it
};

class CPortScanner {
  public:
    CPortScanner(std::vector<CPortSelector> selectors, CPortEnvironment environment = {});

    // Every port the selectors match now, each device once, in the order of the selectors (and
    // of the names within one). A path given as it stands is listed whether it exists or not.
    // unmatched, if given, gets the texts of the selectors that match nothing.
    std::vector<CMatchedPort> Scan(std::vector<std::string>* unmatched = nullptr) const;
    // Like Scan, but only the ports that exist now: what a station or --wait can start.
    std::vector<CMatchedPort> ScanPresent(std::vector<std::string>* unmatched = nullptr) const;
    // The folders whose entries decide what matches (to watch for changes).
    std::vector<std::string> Folders() const;
    // What the system says of the port now.
    CUsbPortDetails ReadIdentity(const std::string& path) const;
    bool IsReady(const std::string& path) const;
    // Whether the port is still there (a unit unplugged is not). Windows: always true (the link
    // tells when its port goes away).
    bool IsPresent(const std::string& path) const;
    // Whether the port's name is still the very entry it was, though its device is gone: the
    // link an unplugged unit leaves until the system removes it. Windows: never.
    bool IsLeftBehind(const CMatchedPort& port) const;
    const std::vector<CPortSelector>& Selectors() const { return PortSelectors; }

  private:
    std::vector<std::string> SerialDevices() const;
    std::vector<CMatchedPort> Match(bool onlyPresent, std::vector<std::string>* unmatched) const;
    // True when the path is there (or need not be).
    bool Add(std::vector<CMatchedPort>& found, const std::string& path,
             const CPortSelector& selector, bool onlyPresent) const;

    std::vector<CPortSelector> PortSelectors;
    CPortEnvironment Environment;
};

// The device a port name stands for, so that two names of one port compare equal: on Windows a
// COM name in any case, with or without "\\.\" before it; elsewhere the path with its links
// resolved and its doubled slashes gone.
std::string DeviceKey(const std::string& path);

// "serial A10K3XYZ", "usb 0403:6001" (no serial number), or "" (not a USB adapter).
std::string DescribeIdentity(const CUsbPortDetails& identity);

// Empty when the port still has the identity it was chosen by; else what changed, naming both,
// e.g. "identity changed: /dev/ttyUSB3 is now usb 0403:6001 serial B20X, it was chosen as
// usb 0403:6001 serial A10K3XYZ; not flashed".
std::string IdentityChange(const std::string& path, const CUsbPortDetails& chosen,
                           const CUsbPortDetails& now);
