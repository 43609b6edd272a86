// What --port takes: the ports of a run, named so that a station finds the right units however
// their device names move.
//   /dev/ttyUSB0, COM3          one port, by its path (or COM name)
//   all                         every port --list-ports finds
//   '/dev/serial/by-id/*FTDI*'  the paths that match a glob (*, ?, [a-z], [!0-9]) in the last
//                               element of the path; its folder is literal; hidden names
//                               only when the glob begins with '.'
//   serial:A10K*                the USB adapters whose serial number matches the glob
//   usb:0403:6001               the USB adapters with this vendor and product id (hex)
//   rfc2217://host:4001         a port on a serial server, named by its URL (SCHEME://...); the
//                               serial link checks the scheme and the address
#pragma once

#include <optional>
#include <string>

enum class EPortSelectorKind { Path, All, Glob, UsbSerial, UsbId, Url };

struct CPortSelector {
    EPortSelectorKind Kind = EPortSelectorKind::Path;
    std::string Text;       // as given
    std::string Pattern;    // Path, Url: as given; Glob: the glob; UsbSerial: the serial's glob
    std::string VendorId;   // UsbId: four lower-case hex digits
    std::string ProductId;  // UsbId

    // Chosen by the USB identity: checked again right before the port is opened.
    bool ChoosesByIdentity() const {
        return Kind == EPortSelectorKind::UsbSerial || Kind == EPortSelectorKind::UsbId;
    }
};

// The selector --port text stands for; nothing, with the reason, when it is malformed
// ("usb:0403" without a product id, a glob in a folder's name).
std::optional<CPortSelector> ParsePortSelector(const std::string& text, std::string& reason);

// True for "SCHEME://..." (a letter, then letters, digits, '+', '-' or '.'): a port on a serial
// server, never a device path or a glob (an IPv6 address in brackets is no set).
bool IsPortUrl(const std::string& text);

// Shell-style matching of the whole text: '*' any run of characters, '?' one character,
// "[abc]", "[a-z]" and "[!a]" (or "[^a]") one of a set; every other character stands for itself.
bool GlobMatches(const std::string& pattern, const std::string& text);
bool HasGlobCharacters(const std::string& text);
