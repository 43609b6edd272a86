/*
 * Resolves a run's selectors to the ports that match them at the moment of the call. The scan
 * methods are thin fronts for Match, which walks the selectors in order, asks the port source for
 * data and collects the results without duplicates. Nothing is cached between calls, so every scan
 * sees the source's state anew. PortGivenTwice looks for duplicates among the selectors
 * themselves, before or apart from any scan, and Folders tells which directories to watch so that
 * a new scan is worth making.
 */
#include "ports/port_scan.h"

#include <algorithm>
#include <filesystem>

#include "base/ascii.h"

namespace {

// One server's port however its URL is written: the scheme and the host in any case.
std::string NetworkPortKey(const std::string& url) {
    return AsciiLower(url);
}

bool IdentityMatches(const CPortSelector& selector, const CPortInfo& port) {
    // Ports without USB data have no identity to compare, so they are ruled out before any pattern
    // is tried.
    if (!port.IsUsb()) {
        return false;
    }
    if (selector.Kind == EPortSelectorKind::UsbSerial) {
        // The glob "*" also matches an empty text; without the first test "serial:*" would take
        // adapters that report no serial number.
        return !port.SerialNumber.empty() && GlobMatches(selector.Pattern, port.SerialNumber);
    }
    // ParsePortSelector has already lowered the selector's ids, so only the port's side is folded
    // here.
    return AsciiLower(port.VendorId) == selector.VendorId &&
           AsciiLower(port.ProductId) == selector.ProductId;
}

}  // namespace

// Stops at the first repeated port and names that one only. paths and devices grow together: entry
// i of paths is the text as given for key i of devices.
std::string PortGivenTwice(const std::vector<CPortSelector>& selectors) {
    std::vector<std::string> paths;
    std::vector<std::string> devices;
    for (const CPortSelector& selector : selectors) {
        if (selector.Kind != EPortSelectorKind::Path && selector.Kind != EPortSelectorKind::Url) {
            continue;
        }
        const std::string device = selector.Kind == EPortSelectorKind::Url
                                       ? NetworkPortKey(selector.Text)
                                       : DeviceKey(selector.Text);
        const auto earlier = std::find(devices.begin(), devices.end(), device);
        if (earlier != devices.end()) {
            const std::string& first = paths[static_cast<std::size_t>(earlier - devices.begin())];
            // The earlier spelling is added only when it differs; the same text given twice needs
            // no second name.
            return "port " + selector.Text + " given twice" +
                   (first != selector.Text ? " (also as " + first + ")" : std::string());
        }
        paths.push_back(selector.Text);
        devices.push_back(device);
    }
    return {};
}

CPortInfo NetworkPortInfo(const std::string& url) {
    CPortInfo port;
    port.Path = url;
    port.Device = NetworkPortKey(url);
    port.Present = true;  // only a connection tells; the link says why one fails
    return port;
}

// Fills in only the path. The selector keeps its default kind, Path, so ByIdentity is false, and
// Present stays false because nothing is looked up.
CChosenPort NamedPort(const std::string& path) {
    CChosenPort chosen;
    chosen.Port.Path = path;
    chosen.Selector.Text = path;
    chosen.Selector.Pattern = path;
    return chosen;
}

// The selectors are moved into the scanner, but the source is kept by reference.
CPortScanner::CPortScanner(std::vector<CPortSelector> selectors, const CPortSource& source)
    : PortSelectors(std::move(selectors)), Ports(source) {}

std::vector<CChosenPort> CPortScanner::Scan(std::vector<std::string>* unmatched) const {
    return Match(false, unmatched);
}

std::vector<CChosenPort> CPortScanner::ScanPresent(std::vector<std::string>* unmatched) const {
    return Match(true, unmatched);
}

std::vector<CChosenPort> CPortScanner::ScanPresentNames() const {
    // Passes no list for unmatched selectors, so in this form a selector without a port goes
    // unreported.
    return Match(true, nullptr, true);
}

std::vector<CChosenPort> CPortScanner::Match(bool onlyPresent, std::vector<std::string>* unmatched,
                                             bool eachName) const {
    std::vector<CChosenPort> found;
    for (const CPortSelector& selector : PortSelectors) {
        bool any = false;
        // True when the port is there (or need not be); each device (or each name) is taken once.
        auto add = [&](const CPortInfo& port, bool mustExist) {
            // Returning before any is set makes a selector whose port is absent count as
            // unmatched.
            if (mustExist && !port.Present) {
                return;
            }
            // Set before the duplicate test on purpose: a selector whose ports were all taken by
            // earlier selectors did match and must not be reported as unmatched.
            any = true;
            const bool known = std::any_of(found.begin(), found.end(), [&](const CChosenPort& o) {
                // By device, a by-id link and the /dev/ttyUSB0 it leads to are one port, and the
                // first selector to find it keeps it. By path, they are two entries.
                return eachName ? o.Port.Path == port.Path : o.Port.Device == port.Device;
            });
            if (!known) {
                found.push_back({port, selector});
            }
        };
        // A selector of many ports never takes the system's console, as "all" does not: frames
        // sent there go to a login prompt. Only its own path, given as it stands, reaches it.
        auto addUnlessConsole = [&](const CPortInfo& port) {
            if (!port.Console) {
                add(port, true);
            }
        };
        switch (selector.Kind) {
            case EPortSelectorKind::Path:
                // Scan passes false, so a path that does not exist yet is still listed; the
                // present-only scans pass true and drop it.
                add(Ports.ReadPortInfo(selector.Pattern), onlyPresent);
                break;
            case EPortSelectorKind::Url:
                add(NetworkPortInfo(selector.Pattern), false);
                break;
            case EPortSelectorKind::All:
                for (const CPortInfo& port : Ports.ListPorts()) {
                    addUnlessConsole(port);
                }
                break;
            case EPortSelectorKind::Glob:
                for (const std::string& name : Ports.MatchGlob(selector.Pattern)) {
                    // The name is read after the match, so a port that vanished in between comes
                    // back as not present and is dropped by add.
                    addUnlessConsole(Ports.ReadPortInfo(name));
                }
                break;
            case EPortSelectorKind::UsbSerial:
            case EPortSelectorKind::UsbId:
                for (const CPortInfo& port : Ports.ListPorts()) {
                    if (IdentityMatches(selector, port)) {
                        addUnlessConsole(port);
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

std::vector<std::string> CPortScanner::Folders() const {
    namespace fs = std::filesystem;
    std::vector<std::string> folders;
    auto add = [&folders](const std::string& folder) {
        // Several selectors often share a folder; each folder is listed once, in the order first
        // met.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    };
    for (const CPortSelector& selector : PortSelectors) {
        if (selector.Kind == EPortSelectorKind::Url) {
            continue;  // nothing on this machine tells when a server's port comes or goes
        }
        if (selector.Kind == EPortSelectorKind::Path || selector.Kind == EPortSelectorKind::Glob) {
            // "/dev/ttyUSB0" gives "/dev". A bare name such as "ttyUSB0" has no parent, so the
            // current directory "." stands in for it.
            const fs::path parent = fs::path(selector.Pattern).parent_path();
            add(parent.empty() ? "." : parent.string());
        } else {
            // The remaining kinds search the source's port list instead of a path, so the folder
            // to watch comes from the source.
            add(Ports.DeviceFolder());
        }
    }
    return folders;
}
