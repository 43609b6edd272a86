/*
 * Keeps one port source for the whole machine, built with default roots on first use, and answers
 * the free functions through it.
 */
#include "ports/port_source.h"

const CPortSource& SystemPorts() {
    static const CPortSource machine;
    return machine;
}

std::vector<CPortInfo> ListPorts() {
    return SystemPorts().ListPorts();
}

CPortInfo ReadPortInfo(const std::string& path) {
    return SystemPorts().ReadPortInfo(path);
}
