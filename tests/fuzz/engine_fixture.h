// The engine as the fuzz targets drive it: no port, the trace dropped, notifications recorded and
// files chosen by path.
#pragma once

#include "base/log.h"
#include "tests/engine/test_support.h"
#include "tests/engine/updater_probe.h"
#include "tests/fuzz/fuzz_support.h"

struct CEngineFixture {
    CEngineFixture() : Engine(Settings()), Probe(Engine) {
        SetTraceSink(&Quiet);
        Probe.SetNotifier(&Notifier);
    }
    CUpdaterSettings Settings() {
        CUpdaterSettings settings = NoPortSettings();
        settings.Chooser = &Chooser;
        return settings;
    }
    CNullTraceSink Quiet;
    COnePathChooser Chooser;
    CRecordingNotifier Notifier;
    CUpdater Engine;
    CUpdaterProbe Probe;
};
