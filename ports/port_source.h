// Which serial ports exist and what they are, from where the system keeps it: one implementation
// per system (Linux: /dev and sysfs, ports/system_ports_linux.cpp; Windows: the registry's list
// of ports and the device manager, ports/system_ports_win32.cpp), in the shape of Qt's
// QSerialPortInfo and pyserial's list_ports.
//
//   for (const CPortInfo& port : ListPorts()) { ... DescribePort(port, EPortWording::ListLine) }
//   const CPortInfo now = ReadPortInfo("/dev/serial/by-id/usb-FTDI_...");
//
// Everything that chooses ports (the selectors, the scanner, a station's watch) asks one source,
// and a port chosen by its identity is checked again against the same source before it is
// opened. Tests hand in a source over a fake tree (CPortRoots), or one whose answers they set.
#pragma once

#include <string>
#include <vector>

#include "ports/port_info.h"

// Where a Linux source looks (a test points them at a fake tree); Windows has no such folders.
struct CPortRoots {
    std::string Dev = "/dev";
    std::string SysTty = "/sys/class/tty";
    std::string ById = "/dev/serial/by-id";
};

class CPortSource {
  public:
    explicit CPortSource(CPortRoots roots = {});
    virtual ~CPortSource() = default;

    // The serial ports the system has, each read whole, in the port table's order and named by
    // their place in it. Linux: /dev/ttyUSB*, /dev/ttyACM*, then each /dev/ttyS* with hardware
    // behind it, each group in natural numeric order, the kernel's consoles last (never COM1:
    // found alone, the console is COM2); places past the table's 25 have no COM name. Windows:
    // the registry's list of ports (the ports whose drivers are loaded), in COM number order.
    virtual std::vector<CPortInfo> ListPorts() const;
    // What the port at path is now (a link followed). A port the system does not have comes back
    // with its path and Present false.
    virtual CPortInfo ReadPortInfo(const std::string& path) const;
    // The port names a glob matches now. Linux: the entries of the glob's folder that its last
    // element matches (a hidden name only when the glob begins with '.'), in name order. Windows:
    // the COM names of ListPorts, in any case.
    virtual std::vector<std::string> MatchGlob(const std::string& glob) const;
    // Whether the port can be opened now. Linux: a character device this user may read and
    // write (udev gives a new node its group and mode a moment after it appears). Windows lists
    // a port only once its driver is loaded: true when the name is given.
    virtual bool IsReady(const std::string& path) const;
    // Whether the port's device has gone from the system (a unit unplugged). Windows: never
    // said here (the link tells when its port goes away).
    virtual bool IsGone(const std::string& path) const;
    // Whether the port's name is still the very entry it was though its device is gone: the link
    // an unplugged unit leaves until the system removes it. Windows: never.
    virtual bool IsLeftBehind(const CPortInfo& port) const;
    // The folder where the system makes the nodes of new ports (Linux: /dev), for a watch.
    const std::string& DeviceFolder() const { return Roots.Dev; }

  protected:
    const CPortRoots Roots;
};

// This machine's ports.
const CPortSource& SystemPorts();
std::vector<CPortInfo> ListPorts();
CPortInfo ReadPortInfo(const std::string& path);

// The device a port name stands for, so that two names of one port compare equal (CPortInfo's
// Device): on Windows a COM name in capitals, with or without "\\.\" before it; elsewhere the path
// with its links resolved and its doubled slashes gone.
std::string DeviceKey(const std::string& path);
