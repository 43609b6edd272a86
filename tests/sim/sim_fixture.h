// A started simulator and a hand-made host on its pty, shared by the simulator's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/device_simulator.h"
#include "tests/sim/test_host.h"

inline const Bytes kReadBootInfoFrame{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04};
inline const Bytes kEraseFlashFrame{0x01, 0x02, 0x42, 0x20, 0x04};
inline const Bytes kRunApplicationFrame{0x01, 0x05, 0xA5, 0x50, 0x04};
inline const Bytes kEraseAnswer{0x01, 0x02, 0x42, 0x20, 0x04};
inline const Bytes kProgramAnswer{0x01, 0x03, 0x63, 0x30, 0x04};
inline const Bytes kBootInfo23{0x01, 0x10, 0x01, 0x02, 0x03, 0x31, 0x61, 0x04};  // version 2.3

class SimFixture : public ::testing::Test {
  protected:
    // Fast defaults; a test changes what it needs before Start.
    SimFixture() {
        Configuration.EraseDelayMs = 0;
        Configuration.VersionMajor = 2;
        Configuration.VersionMinor = 3;
    }

    void Start() {
        Device = std::make_unique<CDeviceSimulator>(Configuration);
        ASSERT_TRUE(Device->StartOnPty()) << Device->LastError();
        Host = std::make_unique<CTestHost>(Device->SlavePath());
        ASSERT_TRUE(Host->IsOpen());
    }

    // Sends a frame and reads the expected number of answer bytes.
    Bytes Exchange(const Bytes& request, std::size_t answerLength,
                   milliseconds timeout = milliseconds(2000)) {
        Host->Write(request);
        return Host->Read(answerLength, timeout);
    }

    CDeviceConfig Configuration;
    std::unique_ptr<CDeviceSimulator> Device;
    std::unique_ptr<CTestHost> Host;
};
