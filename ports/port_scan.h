// The ports that a run's selectors (ports/port_selector.h) match at a moment, each read whole
// from one source: what --port names when a run starts, what --wait waits for and what a station
// looks at each time ports come or go.
#pragma once

#include <string>
#include <vector>

#include "ports/port_info.h"
#include "ports/port_selector.h"
#include "ports/port_source.h"

// A port the selectors chose: what it was when chosen, and the selector that chose it.
struct CChosenPort {
    CPortInfo Port;  // its Path as the selector found it (a by-id link, /dev/ttyUSB3, COM3)
    CPortSelector Selector;

    // Chosen by its USB identity (serial:, usb:): checked again right before it is opened.
    bool ByIdentity() const { return Selector.ChoosesByIdentity(); }
};

// The same port named twice among the selectors' paths (a glob or an identity that matches a
// port named too is no mistake): "port /dev/pts//3 given twice (also as /dev/pts/3)"; "" when
// every path names a port of its own.
std::string PortGivenTwice(const std::vector<CPortSelector>& selectors);

// A port on a serial server, as the scanner lists it: its URL as path and device, taken to be
// there (only a connection tells).
CPortInfo NetworkPortInfo(const std::string& url);

// A port named as it stands, e.g. the one --simulate's device plays.
CChosenPort NamedPort(const std::string& path);

class CPortScanner {
  public:
    // The source must outlive the scanner.
    explicit CPortScanner(std::vector<CPortSelector> selectors,
                          const CPortSource& source = SystemPorts());

    // Every port the selectors match now, each device once, in the order of the selectors (and
    // of the names within one). A path given as it stands is listed whether it exists or not.
    // unmatched, if given, gets the texts of the selectors that match nothing.
    std::vector<CChosenPort> Scan(std::vector<std::string>* unmatched = nullptr) const;
    // Like Scan, but only the ports that exist now: what a station or --wait can start.
    std::vector<CChosenPort> ScanPresent(std::vector<std::string>* unmatched = nullptr) const;
    // Like ScanPresent, but a device reached by several names (a by-id link and a folder's link,
    // two globs) is listed under each of them, each name once: what tells a name gone from a
    // device gone.
    std::vector<CChosenPort> ScanPresentNames() const;
    // The folders whose entries decide what matches (to watch for changes).
    std::vector<std::string> Folders() const;
    const CPortSource& Source() const { return Ports; }
    const std::vector<CPortSelector>& Selectors() const { return PortSelectors; }

  private:
    std::vector<CChosenPort> Match(bool onlyPresent, std::vector<std::string>* unmatched,
                                   bool eachName = false) const;

    std::vector<CPortSelector> PortSelectors;
    const CPortSource& Ports;
};
