// The three commands of varnel-flash that flash nothing: --list-ports, --doctor and
// --set-latency. Each prints what it found or did and returns the exit code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ports/adapter_latency.h"
#include "ports/port_info.h"
#include "ports/port_source.h"

// --list-ports: one line per port of the table (DescribePort's ListLine), or on standard error
// that none was found.
int ListPortsCommand(const CPortSource& ports, std::FILE* out, std::FILE* err);
// The lines of --list-ports: the ports with a name in the table, one line each.
std::string FormatPortList(const std::vector<CPortInfo>& ports);

// --doctor: what stands in the way on this machine for the ports given (all of them when none),
// each finding with its fix; a serial server's URL is connected to at baudRate
// (cli/doctor_report.h); a glob, serial: or usb: stands for the ports it matches now (one that
// matches none is said so). 0 when nothing stands in the way, 1 otherwise.
int DoctorCommand(const std::vector<std::string>& ports, std::uint32_t baudRate, std::FILE* out,
                  const CPortSource& source = SystemPorts());

// --set-latency MS for the one port: the adapter's latency timer where the system keeps it as a
// setting (Windows' FTDI driver); elsewhere what to do instead. 0 when it was set, 2 otherwise.
int SetLatencyCommand(const std::string& port, int ms, std::FILE* out, std::FILE* err);

// What --set-latency says of the result: the text, and whether it is a problem (standard error,
// exit 2) or the report of success (standard output, exit 0).
struct CSetLatencyReport {
    std::string Text;
    bool Problem = true;
};
CSetLatencyReport DescribeSetLatency(const std::string& port, int ms,
                                     const CSetLatencyResult& result);
