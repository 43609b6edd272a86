// The host check on Linux: everything is read from files (the device node, sysfs, /proc,
// /etc/group, udev's database and rules), below a root that tests point at a fake tree. The port is
// never opened: opening a tty raises its modem lines, which resets some devices.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "base/ascii.h"
#include "ports/host_check.h"
#include "ports/port_source.h"

namespace {

namespace fs = std::filesystem;

// The USB adapters brltty's udev rules take for braille displays.
struct CClaimedChip {
    // Vendor and Product are lower-case hex, because the rules and ids they are compared with are
    // lowered too.
    const char* Vendor;
    const char* Product;
    const char* Name;
};
constexpr CClaimedChip kBrlttyClaims[] = {{"1a86", "7523", "CH340"}, {"10c4", "ea60", "CP210x"}};

// A file that is missing or unreadable gives an empty text and no error; the searches in it then
// simply find nothing.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Trailing white space is removed as well, so values from sysfs and /proc can be compared and
// joined directly. Empty when the file cannot be read.
std::string FirstLine(const fs::path& path) {
    std::string line;
    std::ifstream file(path);
    std::getline(file, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

// "crw-rw----" of a device node.
std::string ModeText(mode_t mode) {
    // Anything but a character device is shown with "-".
    std::string text = S_ISCHR(mode) ? "c" : "-";
    const char* letters = "rwx";
    for (int shift = 8; shift >= 0; --shift) {
        // Bit 8 is the owner's read right and bit 0 the others' execute right; (8 - shift) % 3
        // walks through "rwx" three times. Mode 0660 has bits 8, 7, 5 and 4 set and gives
        // "rw-rw----".
        text += (mode & (1u << shift)) != 0 ? letters[(8 - shift) % 3] : '-';
    }
    return text;
}

// The name and the listed members of one group line. Users who have the group as their primary one
// need not be listed there.
struct CGroupEntry {
    std::string Name;
    std::vector<std::string> Members;
};

// A group of /etc/group by its id.
std::optional<CGroupEntry> GroupOf(const fs::path& groupFile, unsigned gid) {
    std::ifstream file(groupFile);
    std::string line;
    while (std::getline(file, line)) {
        // A line such as "dialout:x:20:u1,u2" splits into four fields, the id being the third.
        // With no members, "dialout:x:20:" yields just three, as getline returns no empty field at
        // the end.
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, ':')) {
            fields.push_back(field);
        }
        // The id is compared as text. Lines that are too short are skipped before fields[2] is
        // touched.
        if (fields.size() < 3 || fields[2] != std::to_string(gid)) {
            continue;
        }
        CGroupEntry group{fields[0], {}};
        if (fields.size() > 3) {
            std::stringstream members(fields[3]);
            while (std::getline(members, field, ',')) {
                group.Members.push_back(field);
            }
        }
        return group;
    }
    return std::nullopt;
}

// One run of the host check. Check calls CheckPort for each port, which collects findings in
// Report and leaves PortMissing and UsbIds for CheckBrltty to use at the end. Ports are passed
// around under their system names and turned into paths below Root just before a file is touched.
// The state is never reset, so an object serves for one Check.
class CLinuxHost {
  public:
    // The initialiser of Ports calls At, which reads Root, so Root has to stay declared before
    // Ports.
    CLinuxHost(std::string root, CHostUser user)
        : Root(std::move(root)),
          User(std::move(user)),
          Ports(CPortRoots{At("/dev").string(), At("/sys/class/tty").string(),
                           At("/dev/serial/by-id").string()}) {}

    CHostReport Check(std::vector<std::string> ports);

  private:
    fs::path At(const std::string& path) const {
        // The leading slash is removed because joining with an absolute path would discard Root:
        // "/tmp/tree" and "/dev/ttyUSB0" give "/tmp/tree/dev/ttyUSB0".
        return fs::path(Root) / fs::path(path).relative_path();
    }
    // A path under the root as the system names it ("/dev/ttyUSB0").
    std::string SystemPath(const fs::path& underRoot) const;
    void CheckPort(const std::string& port);
    void CheckAccess(const std::string& port, const fs::path& device);
    void CheckHolders(const std::string& port, const std::string& ttyName);
    void CheckModemManager(const std::string& port, const std::string& ttyName,
                           const CPortInfo& details);
    void CheckBrltty();
    // The processes of the machine: pid and name (skipping this one).
    std::vector<std::pair<std::string, std::string>> Processes() const;
    void Find(const std::string& port, std::string problem, std::string fix) {
        Report.Findings.push_back({port, std::move(problem), std::move(fix)});
    }

    const std::string Root;
    const CHostUser User;
    const CPortSource Ports;  // the machine's ports as seen below Root
    CHostReport Report;
    // Set when a given port does not exist or no port was found at all; brltty may be the cause of
    // either.
    bool PortMissing = false;
    std::set<std::string> UsbIds;  // "vvvv:pppp" of the checked ports' adapters
};

std::string CLinuxHost::SystemPath(const fs::path& underRoot) const {
    std::error_code ec;
    // The reverse of At: below the root "/tmp/tree", "/tmp/tree/dev/ttyUSB0" becomes
    // "/dev/ttyUSB0". fs::relative also resolves links on the way. If it fails, the path is
    // returned unchanged.
    const fs::path relative = fs::relative(underRoot, fs::path(Root), ec);
    return ec ? underRoot.string() : "/" + relative.string();
}

std::vector<std::pair<std::string, std::string>> CLinuxHost::Processes() const {
    std::vector<std::pair<std::string, std::string>> found;
    std::error_code ec;
    // /proc/self is a link whose target is this process's pid. Where the link is absent the name
    // is empty and no process is skipped.
    const std::string self = fs::read_symlink(At("/proc/self"), ec).filename().string();
    for (const auto& entry : fs::directory_iterator(At("/proc"), ec)) {
        const std::string pid = entry.path().filename().string();
        // Only the directories named by digits are processes; /proc also holds entries such as
        // "meminfo".
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == self) {
            continue;
        }
        // The name may be empty, for instance when the process ended after the directory was
        // listed.
        found.emplace_back(pid, FirstLine(entry.path() / "comm"));
    }
    return found;
}

CHostReport CLinuxHost::Check(std::vector<std::string> ports) {
    // Only an empty list leads to a search. The ports found go through the same checks as given
    // ones, so they are first turned into system names.
    if (ports.empty()) {
        for (const CPortInfo& found : Ports.ListPorts()) {
            if (!found.Console) {
                ports.push_back(SystemPath(found.Path));
            }
        }
        if (ports.empty()) {
            PortMissing = true;
            Find("", "no serial port found (the system's console aside)",
                 "plug the device's USB-serial adapter in; 'dmesg' tells what the system made of "
                 "it");
        }
    }
    for (const std::string& port : ports) {
        CheckPort(port);
    }
    // Has to follow the ports, since it depends on the missing ports and adapter ids they
    // recorded.
    CheckBrltty();
    return Report;
}

void CLinuxHost::CheckPort(const std::string& port) {
    const fs::path given = At(port);
    // Read through the path below the root, but reported under the name the caller used, so the
    // root does not show in the report.
    CPortInfo details = Ports.ReadPortInfo(given.string());
    details.Path = port;
    Report.Ports.push_back(details);
    // The port is already in the report at this point, marked as not present. The remaining checks
    // need its device node and are left out.
    if (!details.Present) {
        PortMissing = true;
        Find(port, port + " does not exist",
             "plug the adapter in and check its cable; 'varnel-flash --list-ports' lists the "
             "ports the system has");
        return;
    }
    std::error_code ec;
    // The tty's own name is needed for sysfs and for comparing open files, so a by-id link is
    // followed to, say, "ttyUSB0".
    const std::string ttyName = fs::canonical(given, ec).filename().string();
    if (details.IsUsb()) {
        UsbIds.insert(AsciiLower(details.VendorId + ":" + details.ProductId));
    }
    CheckAccess(port, given);
    CheckHolders(port, ttyName);
    CheckModemManager(port, ttyName, details);
}

void CLinuxHost::CheckAccess(const std::string& port, const fs::path& device) {
    struct stat node {};
    // Root is not held back by the permission bits, and without a node there are no bits to judge.
    if (stat(device.c_str(), &node) != 0 || User.Uid == 0) {
        return;
    }
    const bool member = std::find(User.Groups.begin(), User.Groups.end(),
                                  static_cast<unsigned>(node.st_gid)) != User.Groups.end();
    // Reading and writing are both required, hence the comparison with the full mask: mode 0640
    // gives a group member 0040, which is not 0060. Ownership, group membership or the rights of
    // others can each be enough.
    const bool allowed = (node.st_uid == User.Uid && (node.st_mode & 0600) == 0600) ||
                         (member && (node.st_mode & 0060) == 0060) || (node.st_mode & 0006) == 0006;
    if (allowed) {
        return;
    }
    const std::string mode = ModeText(node.st_mode);
    // Joining the group would not help when the group itself lacks the rights, so this case gets
    // its own advice before any group is looked up.
    if ((node.st_mode & 0060) != 0060) {
        Find(port,
             User.Name + " may not open " + port + " (" + mode +
                 "): neither its group nor others may read and write it",
             "a udev rule that gives the port to group dialout with mode 0660 (MODE=\"0660\", "
             "GROUP=\"dialout\"), or run as root");
        return;
    }
    // From here on the group may use the port, so the user was refused because the session does
    // not have that group.
    const std::optional<CGroupEntry> group = GroupOf(At("/etc/group"), node.st_gid);
    // A group that is not in the file is shown by its number.
    const std::string name = group ? group->Name : std::to_string(node.st_gid);
    const bool listed = group && std::find(group->Members.begin(), group->Members.end(),
                                           User.Name) != group->Members.end();
    // The file already lists the user but the session lacks the group: groups are taken over at
    // login, so a new session is the cure, not another usermod.
    if (listed) {
        Find(port,
             User.Name + " was added to group " + name + ", which may use " + port +
                 ", after this login session began",
             "log out and in again (or start a shell with 'newgrp " + name + "')");
    } else {
        Find(port,
             User.Name + " may not open " + port + ": it belongs to group " + name + " (" + mode +
                 ") and " + User.Name + " is not in it",
             "sudo usermod -aG " + name + " " + User.Name + ", then log out and in again");
    }
}

void CLinuxHost::CheckHolders(const std::string& port, const std::string& ttyName) {
    // Written without the root, because the links in /proc/<pid>/fd name files as the system sees
    // them.
    const std::string systemDevice = "/dev/" + ttyName;
    for (const auto& [pid, name] : Processes()) {
        std::error_code ec;
        // A process whose fd directory cannot be opened, such as another user's, yields no entries
        // and is passed over, so a holder may go unnamed.
        for (const auto& fd : fs::directory_iterator(At("/proc/" + pid + "/fd"), ec)) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(fd.path(), linkError).string();
            if (!linkError && (target == systemDevice || target == port)) {
                Find(port,
                     port + " is held by " + (name.empty() ? "a process" : name) + " (pid " + pid +
                         ")",
                     "end that program (close its window, or 'kill " + pid +
                         "'), then update again");
                // One finding per process is enough, even if it has the port open several times;
                // other processes are still looked at.
                break;
            }
        }
    }
}

void CLinuxHost::CheckModemManager(const std::string& port, const std::string& ttyName,
                                   const CPortInfo& details) {
    // The suggested rule matches by USB vendor and product id, which other ports do not have.
    if (!details.IsUsb()) {
        return;
    }
    const auto processes = Processes();
    // An exact comparison works because the name has 12 characters and the kernel cuts comm only
    // after 15.
    const bool running = std::any_of(processes.begin(), processes.end(),
                                     [](const auto& p) { return p.second == "ModemManager"; });
    if (!running) {
        return;
    }
    // udev's database keeps what its rules set for the device, by its major:minor.
    const std::string number = FirstLine(At("/sys/class/tty/" + ttyName + "/dev"));
    const std::string database = ReadFile(At("/run/udev/data/c" + number));
    // Without a number the path would name no device, so the rule counts as absent and the finding
    // is made.
    if (!number.empty() && database.find("E:ID_MM_DEVICE_IGNORE=1") != std::string::npos) {
        return;
    }
    Find(port,
         "ModemManager is running and no udev rule keeps it away from " + port +
             ": it may open the port and send AT commands to the device",
         "a rule 'ATTRS{idVendor}==\"" + details.VendorId + "\", ATTRS{idProduct}==\"" +
             details.ProductId +
             "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' in /etc/udev/rules.d/99-varnel.rules, then "
             "'sudo udevadm control --reload && sudo udevadm trigger'; or 'sudo systemctl "
             "disable --now ModemManager' where no modem is used");
}

// Makes at most one finding, and only if the program is installed, its rules name a known chip,
// and that chip is present or a port is missing.
void CLinuxHost::CheckBrltty() {
    static constexpr const char* kPrograms[] = {"/usr/bin/brltty", "/usr/sbin/brltty",
                                                "/bin/brltty", "/sbin/brltty"};
    std::error_code ec;
    const bool installed = std::any_of(std::begin(kPrograms), std::end(kPrograms),
                                       [&](const char* path) { return fs::exists(At(path), ec); });
    if (!installed) {
        return;
    }
    std::string rules;
    for (const char* folder : {"/usr/lib/udev/rules.d", "/lib/udev/rules.d", "/etc/udev/rules.d"}) {
        // The folders may be links to one another, so a file can be read twice; that does no harm,
        // as the text is only searched. A folder that does not exist is passed over.
        for (const auto& entry : fs::directory_iterator(At(folder), ec)) {
            if (entry.path().filename().string().find("brltty") != std::string::npos) {
                rules += AsciiLower(ReadFile(entry.path()));
            }
        }
    }
    // USB devices present, as "vvvv:pppp".
    std::set<std::string> present = UsbIds;
    for (const auto& entry : fs::directory_iterator(At("/sys/bus/usb/devices"), ec)) {
        // Entries without these files, such as USB interfaces, come out as ":" and match no chip.
        present.insert(AsciiLower(FirstLine(entry.path() / "idVendor") + ":" +
                                  FirstLine(entry.path() / "idProduct")));
    }
    std::string claimed;
    // A missing port alone makes the rules matter: the port may have vanished because of them,
    // leaving no checked adapter to compare.
    bool relevant = PortMissing;
    for (const CClaimedChip& chip : kBrlttyClaims) {
        const std::string id = std::string(chip.Vendor) + ":" + chip.Product;
        // The rules write the pair with a slash, "1a86/7523", while the ids collected above use a
        // colon, "1a86:7523"; hence the two spellings.
        if (rules.find(std::string(chip.Vendor) + "/" + chip.Product) == std::string::npos) {
            continue;
        }
        // With both chips claimed the text reads "CH340 (1a86:7523) and CP210x (10c4:ea60)", even
        // if just one of them is plugged in.
        claimed += std::string(claimed.empty() ? "" : " and ") + chip.Name + " (" + id + ")";
        relevant = relevant || present.count(id) != 0;
    }
    if (claimed.empty() || !relevant) {
        return;
    }
    Find("",
         "brltty (the braille display service) is installed and claims " + claimed +
             " adapters: such an adapter's port vanishes moments after it is plugged in",
         "'sudo apt remove brltty' where no braille display is used");
}

}  // namespace

CHostUser CurrentHostUser() {
    CHostUser user;
    user.Uid = getuid();
    // A size of 0 asks only for the number of groups; -1 on failure becomes an empty vector
    // through std::max.
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    // The list is taken only if the second call returns the same count, so a partly filled vector
    // is not used.
    if (count > 0 && getgroups(count, groups.data()) == count) {
        user.Groups.assign(groups.begin(), groups.end());
    }
    // The system may leave the primary group out of the list, so it is added. It can then appear
    // twice, which does not matter to a search.
    user.Groups.push_back(getgid());
    if (const passwd* entry = getpwuid(user.Uid)) {
        // A user without an account entry, as in some containers, is named by the number so that
        // the messages still have a subject.
        user.Name = entry->pw_name;
    } else {
        user.Name = std::to_string(user.Uid);
    }
    return user;
}

CHostReport CheckHost(const std::vector<std::string>& ports, const std::string& root,
                      const CHostUser& user) {
    // A new object for each call, so findings and adapter ids of an earlier check do not carry
    // over.
    return CLinuxHost(root, user).Check(ports);
}
