/*
 * Runs a simulated device behind a symbolic link and keeps the two in step. Plug starts the
 * simulator first because the link needs its slave path, and stops it again if the link fails.
 * Pull and FollowUnplug both drop the link through RemoveLink, which does nothing once LinkPresent
 * is false.
 */
#include "sim/plugged_unit.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

CPluggedUnit::CPluggedUnit(CDeviceConfig config, std::string linkPath)
    : Simulator(std::make_unique<CDeviceSimulator>(std::move(config))), Link(std::move(linkPath)) {}

CPluggedUnit::~CPluggedUnit() {
    Pull();
}

bool CPluggedUnit::Plug() {
    if (Plugged) {
        return true;
    }
    if (!Simulator->StartOnPty()) {
        Error = "simulator: " + Simulator->LastError();
        return false;
    }
    // A hidden name, as udev uses for its own links: no glob over the folder matches it.
    const std::filesystem::path link(Link);
    const std::string temporary =
        (link.parent_path() / ("." + link.filename().string() + ".new")).string();
    std::error_code error;
    // Clears a link left by an interrupted run, since create_symlink fails on an existing name.
    std::filesystem::remove(temporary, error);
    std::filesystem::create_symlink(Simulator->SlavePath(), temporary, error);
    if (!error) {
        std::filesystem::rename(temporary, Link, error);
    }
    if (error) {
        Error = "link " + Link + ": " + error.message();
        std::filesystem::remove(temporary, error);
        Simulator->Stop();
        return false;
    }
    LinkMadeAt = SimClock::now();
    LinkPresent = true;
    Plugged = true;
    return true;
}

void CPluggedUnit::RemoveLink() {
    if (LinkPresent) {
        std::error_code error;
        std::filesystem::remove(Link, error);
        LinkPresent = false;
    }
}

void CPluggedUnit::Pull() {
    if (!Plugged) {
        return;
    }
    RemoveLink();
    Simulator->Stop();
    Plugged = false;
}

bool CPluggedUnit::FollowUnplug() {
    if (!LinkPresent || !Simulator->Unplugged()) {
        return false;
    }
    // Plugged stays set, so a later Pull or the destructor still stops the simulator.
    RemoveLink();
    return true;
}
