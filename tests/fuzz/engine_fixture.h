// The engine as the fuzz targets drive it: no port, the trace dropped, notifications recorded.
#pragma once

#include "base/log.h"
#include "tests/engine/test_support.h"
#include "tests/engine/updater_probe.h"
#include "tests/fuzz/fuzz_support.h"

struct CEngineFixture {
    CEngineFixture() : Engine(NoPortSettings()), Probe(Engine) {
        SetTraceSink(&Quiet);
        Probe.SetNotifier(&Notifier);
    }
    CNullTraceSink Quiet;
    CRecordingNotifier Notifier;
    CUpdater Engine;
    CUpdaterProbe Probe;
};
