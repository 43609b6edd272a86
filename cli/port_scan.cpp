/*
 * Finds the ports that a list of selectors stands for at the moment of the call. Scan and
 * ScanPresent both go through Match, which lists candidates by selector kind and passes them to
 * Add, where two names of one device are merged by DeviceKey and identity and stamps are recorded.
 * The scanner keeps only its selectors and environment, so each scan looks at the system afresh.
 * The recorded values serve later checks: IsLeftBehind compares the stamp, and IdentityChange
 * compares a newly read identity with the chosen one.
 */
#include "cli/port_scan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "serial/port_presence.h"
#include "serial/port_table.h"
#include "serial/serial_link.h"
#ifdef _WIN32
#include "serial/windows_ports.h"
#endif

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// On Windows a port exists when the system's list of COM ports has it, compared by key so that
// case and prefix do not matter; elsewhere links are followed, and a failed lookup counts as
// absent.
bool Exists(const std::string& path) {
#ifdef _WIN32
    const std::string key = DeviceKey(path);
    for (const CPresentPort& port : ListPresentComPorts()) {
        if (DeviceKey(port.Name) == key) {
            return true;
        }
    }
    return false;
#else
    std::error_code error;
    return fs::exists(path, error);  // a dangling link is no port
#endif
}

// The selector's ids are compared as they stand, so they must already be in lower case; those of
// the adapter are lowered here. An adapter without a serial number matches no serial pattern, not
// even "*".
bool IdentityMatches(const CPortSelector& selector, const CUsbPortDetails& identity) {
    if (!identity.IsUsb()) {
        return false;
    }
    if (selector.Kind == EPortSelectorKind::UsbSerial) {
        return !identity.SerialNumber.empty() &&
               GlobMatches(selector.Pattern, identity.SerialNumber);
    }
    return Lower(identity.VendorId) == selector.VendorId &&
           Lower(identity.ProductId) == selector.ProductId;
}

}  // namespace

// On Windows "\\.\com12" loses its four-character prefix and becomes "COM12". Elsewhere
// weakly_canonical also accepts a path whose last parts do not exist, so an unplugged port still
// gets a key; if resolving fails, the path is only tidied as text.
std::string DeviceKey(const std::string& path) {
#ifdef _WIN32
    std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
#else
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return error ? fs::path(path).lexically_normal().string() : resolved.string();
#endif
}

CPortScanner::CPortScanner(std::vector<CPortSelector> selectors, CPortEnvironment environment)
    : PortSelectors(std::move(selectors)), Environment(std::move(environment)) {}

std::vector<std::string> CPortScanner::SerialDevices() const {
#ifdef _WIN32
    std::vector<std::string> names;
    for (const CPresentPort& port : ListPresentComPorts()) {
        names.push_back(port.Name);
    }
    return names;
#else
    return DiscoverSerialPortsIn(Environment.DevRoot, Environment.SysTtyRoot);
#endif
}

CUsbPortDetails CPortScanner::ReadIdentity(const std::string& path) const {
#ifdef _WIN32
    return ReadComPortIdentity(path);
#else
    return ReadUsbPortDetailsIn(path, Environment.SysTtyRoot);
#endif
}

bool CPortScanner::IsReady(const std::string& path) const {
    return Environment.IsReady ? Environment.IsReady(path) : IsPortReady(path);
}

bool CPortScanner::IsPresent(const std::string& path) const {
#ifdef _WIN32
    (void)path;
    return true;
#else
    return Exists(path);
#endif
}

bool CPortScanner::IsLeftBehind(const CMatchedPort& port) const {
#ifdef _WIN32
    (void)port;
    return false;
#else
    // Exists follows links, so a link whose device node is gone counts as absent while its own
    // entry can still carry the old stamp. An empty recorded stamp proves nothing and is never
    // taken as a match.
    return !Exists(port.Path) && !port.Stamp.empty() && PortEntryStamp(port.Path) == port.Stamp;
#endif
}

// Returns true for a device already found too: the selector did match, so it must not be reported
// as unmatched. The first selector to reach a device decides its Path, ByIdentity and Selector;
// with /dev/ttyUSB0 given before /dev/ttyUSB*, that port counts as chosen by its path.
bool CPortScanner::Add(std::vector<CMatchedPort>& found, const std::string& path,
                       const CPortSelector& selector, bool onlyPresent) const {
    if (onlyPresent && !Exists(path)) {
        return false;
    }
    CMatchedPort port;
    port.Path = path;
    port.Key = DeviceKey(path);
    const bool known = std::any_of(found.begin(), found.end(), [&](const CMatchedPort& other) {
        return other.Key == port.Key;
    });
    if (!known) {
        port.Identity = ReadIdentity(path);
        port.Stamp = PortEntryStamp(path);
        port.DeviceStamp = PortDeviceStamp(path);
        port.ByIdentity = selector.ChoosesByIdentity();
        port.Selector = selector.Text;
        found.push_back(std::move(port));
    }
    return true;
}

std::vector<CMatchedPort> CPortScanner::Scan(std::vector<std::string>* unmatched) const {
    return Match(false, unmatched);
}

std::vector<CMatchedPort> CPortScanner::ScanPresent(std::vector<std::string>* unmatched) const {
    return Match(true, unmatched);
}

// onlyPresent matters for plain paths and "all"; globs and identities demand an existing port in
// either mode, so a glob does not yield a dangling link.
std::vector<CMatchedPort> CPortScanner::Match(bool onlyPresent,
                                              std::vector<std::string>* unmatched) const {
    std::vector<CMatchedPort> found;
    for (const CPortSelector& selector : PortSelectors) {
        bool any = false;
        auto add = [&](const std::string& path, bool mustExist) {
            // Add stands first so that it runs for each candidate; with any in front, || would
            // skip it after the first match.
            any = Add(found, path, selector, mustExist) || any;
        };
        // A selector of many ports never takes the system's console, as "all" does not: frames
        // sent there go to a login prompt. Only its own path, given as it stands, reaches it.
        auto addUnlessConsole = [&](const std::string& path, bool mustExist) {
            if (!IsActiveConsoleIn(path, Environment.SysTtyRoot)) {
                add(path, mustExist);
            }
        };
        switch (selector.Kind) {
            case EPortSelectorKind::Path:
                add(selector.Pattern, onlyPresent);
                break;
            case EPortSelectorKind::All: {
                if (Environment.AllPorts) {
                    // A supplied list is taken as it is, with no console test here; leaving the
                    // console out is up to the supplier.
                    for (const std::string& path : Environment.AllPorts()) {
                        add(path, onlyPresent);
                    }
                } else {
                    for (const std::string& path : SerialDevices()) {
                        addUnlessConsole(path, onlyPresent);
                    }
                }
                break;
            }
            case EPortSelectorKind::Glob: {
#ifdef _WIN32
                for (const std::string& name : SerialDevices()) {
                    if (GlobMatches(Lower(selector.Pattern), Lower(name))) {
                        addUnlessConsole(name, true);
                    }
                }
#else
                // Only the last part of the pattern works as a glob; wildcards in the folder part
                // are taken literally. A folder that cannot be opened gives no entries, hence no
                // match.
                const fs::path pattern(selector.Pattern);
                const fs::path folder =
                    pattern.parent_path().empty() ? fs::path(".") : pattern.parent_path();
                std::vector<std::string> names;
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(folder, error)) {
                    const std::string name = entry.path().filename().string();
                    // As in a shell, a hidden name is matched only by a glob that begins with
                    // '.' (udev makes its links under hidden names and renames them).
                    const bool hidden =
                        name.front() == '.' && pattern.filename().string()[0] != '.';
                    if (!hidden && GlobMatches(pattern.filename().string(), name)) {
                        names.push_back((pattern.parent_path() / name).string());
                    }
                }
                // Directory order is unspecified; sorting makes the result repeatable. It goes by
                // characters, so ttyUSB10 comes before ttyUSB2.
                std::sort(names.begin(), names.end());
                for (const std::string& name : names) {
                    addUnlessConsole(name, true);
                }
#endif
                break;
            }
            case EPortSelectorKind::UsbSerial:
            case EPortSelectorKind::UsbId:
                for (const std::string& path : SerialDevices()) {
                    if (IdentityMatches(selector, ReadIdentity(path))) {
                        addUnlessConsole(path, true);
                    }
                }
                break;
        }
        if (!any && unmatched != nullptr) {
            unmatched->push_back(selector.Text);
        }
    }
    return found;
}

// A glob /dev/serial/by-id/usb-* gives /dev/serial/by-id and a bare name gives "."; selectors that
// name no path depend on DevRoot.
std::vector<std::string> CPortScanner::Folders() const {
    std::vector<std::string> folders;
    auto add = [&folders](const std::string& folder) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    };
    for (const CPortSelector& selector : PortSelectors) {
        if (selector.Kind == EPortSelectorKind::Path || selector.Kind == EPortSelectorKind::Glob) {
            const fs::path parent = fs::path(selector.Pattern).parent_path();
            add(parent.empty() ? "." : parent.string());
        } else {
            add(Environment.DevRoot);
        }
    }
    return folders;
}

std::string DescribeIdentity(const CUsbPortDetails& identity) {
    if (!identity.IsUsb()) {
        return {};
    }
    if (!identity.SerialNumber.empty()) {
        return "serial " + identity.SerialNumber;
    }
    return "usb " + identity.VendorId + ":" + identity.ProductId;
}

// The three fields are compared as exact text, so another unit of the same model, equal in both
// ids, is told apart by its serial number.
std::string IdentityChange(const std::string& path, const CUsbPortDetails& chosen,
                           const CUsbPortDetails& now) {
    if (now.VendorId == chosen.VendorId && now.ProductId == chosen.ProductId &&
        now.SerialNumber == chosen.SerialNumber) {
        return {};
    }
    auto describe = [](const CUsbPortDetails& identity) -> std::string {
        if (!identity.IsUsb()) {
            return "no USB adapter";
        }
        std::string text = "usb " + identity.VendorId + ":" + identity.ProductId;
        return identity.SerialNumber.empty() ? text : text + " serial " + identity.SerialNumber;
    };
    return "identity changed: " + path + " is now " + describe(now) + ", it was chosen as " +
           describe(chosen) + "; not flashed";
}
