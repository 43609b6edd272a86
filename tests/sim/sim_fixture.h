// A started simulator and a hand-made host on its pty, shared by the simulator's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/device_simulator.h"
#include "tests/sim/test_host.h"

namespace simtest {

inline const Bytes kReadBootInfo{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04};
inline const Bytes kEraseFlash{0x01, 0x02, 0x42, 0x20, 0x04};
inline const Bytes kRunApplication{0x01, 0x05, 0xA5, 0x50, 0x04};
inline const Bytes kEraseAnswer{0x01, 0x02, 0x42, 0x20, 0x04};
inline const Bytes kProgramAnswer{0x01, 0x03, 0x63, 0x30, 0x04};
inline const Bytes kBootInfo23{0x01, 0x10, 0x01, 0x02, 0x03, 0x31, 0x61, 0x04};  // version 2.3

class SimFixture : public ::testing::Test {
  protected:
    // Fast defaults; a test changes what it needs before Start.
    SimFixture() {
        config_.EraseDelayMs = 0;
        config_.VersionMajor = 2;
        config_.VersionMinor = 3;
    }

    void Start() {
        device_ = std::make_unique<varnel::sim::CDeviceSimulator>(config_);
        ASSERT_TRUE(device_->StartOnPty()) << device_->LastError();
        host_ = std::make_unique<CTestHost>(device_->SlavePath());
        ASSERT_TRUE(host_->IsOpen());
    }

    // Sends a frame and reads the expected number of answer bytes.
    Bytes Exchange(const Bytes& request, std::size_t answerLength,
                   milliseconds timeout = milliseconds(2000)) {
        host_->Write(request);
        return host_->Read(answerLength, timeout);
    }

    varnel::sim::CDeviceConfig config_;
    std::unique_ptr<varnel::sim::CDeviceSimulator> device_;
    std::unique_ptr<CTestHost> host_;
};

}  // namespace simtest
