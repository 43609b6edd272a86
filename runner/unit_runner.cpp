#include "runner/unit_runner.h"

#include <algorithm>
#include <system_error>

#include "runner/flash_session.h"

namespace {

// Whether the node the port led to when it was chosen has gone, or is another device's now.
bool DeviceGone(const CPortSource& ports, const CPortInfo& chosen) {
    if (chosen.Device.empty() || chosen.Device == chosen.Path || ports.IsGone(chosen.Device)) {
        return true;
    }
    return !chosen.Stamp.Device.empty() &&
           ports.ReadPortInfo(chosen.Device).Stamp.Device != chosen.Stamp.Device;
}

}  // namespace

CUnitRecord RunUnit(const CUnitJob& job, const CChosenPort& port, CRunReporter& reporter,
                    const CUnitSettings& settings) {
    // Without a trace file the unit's trace is dropped, as the process's is.
    CNullTraceSink dropped;
    CThreadTraceScope scope(&dropped);
    const CPortSource& ports = settings.Ports != nullptr ? *settings.Ports : SystemPorts();
    const std::string& path = port.Port.Path;

    CFlashSessionSettings session;
    session.Job = job;
    session.PortPath = path;
    session.PortLabel = settings.Label;
    session.Trace = settings.Trace;
    session.Stop = settings.Stop;
    session.StampUnit = {settings.Label.empty() ? path : settings.Label, port.Port.SerialNumber,
                         settings.UnitNumber};
    session.Stamps = settings.Stamps;
    if (port.ByIdentity()) {
        session.CheckBeforeOpen = [&] {
            return IdentityChange(path, port.Port, ports.ReadPortInfo(path));
        };
    }
    if (settings.EndsWhenPortGone) {
        // The device is gone, not merely one of its names: a by-id link removed while the
        // device stays reachable by its node (or another name) ends nothing.
        session.PortGone = [&] { return ports.IsGone(path) && DeviceGone(ports, port.Port); };
    }
    CUnitRecord record;
    {
        // The session (its engine and worker) ends before the trace scope.
        CFlashSession flash(session, reporter);
        flash.Run();
        record = flash.GetResult();
    }
    record.Ended = std::chrono::system_clock::now();
    record.UsbSerial = port.Port.SerialNumber;
    record.Selector = port.Selector.Text;
    return record;
}

CUnitPool::~CUnitPool() {
    for (const std::unique_ptr<CUnit>& unit : Units) {
        if (unit->Thread.joinable()) {
            unit->Thread.join();
        }
    }
}

bool CUnitPool::Start(const std::string& key, std::function<void()> run, std::string& reason) {
    auto unit = std::make_unique<CUnit>();
    unit->Key = key;
    CUnit* started = unit.get();
    try {
        unit->Thread = std::thread([this, started, run = std::move(run)] {
            run();
            std::lock_guard<std::mutex> guard(Lock);
            started->Ended = true;
            EndedSignal.notify_all();
        });
    } catch (const std::system_error& e) {
        reason = e.what();
        return false;
    }
    Units.push_back(std::move(unit));
    return true;
}

bool CUnitPool::ReapEnded() {
    std::list<std::unique_ptr<CUnit>> ended;
    {
        std::lock_guard<std::mutex> guard(Lock);
        for (auto it = Units.begin(); it != Units.end();) {
            if ((*it)->Ended) {
                ended.push_back(std::move(*it));
                it = Units.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::unique_ptr<CUnit>& unit : ended) {
        unit->Thread.join();
    }
    return !ended.empty();
}

void CUnitPool::WaitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(Lock);
    EndedSignal.wait_for(guard, timeout, [this] {
        return std::any_of(Units.begin(), Units.end(),
                           [](const auto& unit) { return unit->Ended; });
    });
}

bool CUnitPool::IsRunning(const std::string& key) const {
    return std::any_of(Units.begin(), Units.end(),
                       [&](const auto& unit) { return unit->Key == key; });
}
