// A pseudo-terminal for the serial tests: the test plays the device on the master side and the
// link opens the slave by its path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CPtyPair {
  public:
    CPtyPair();
    ~CPtyPair();
    CPtyPair(const CPtyPair&) = delete;
    CPtyPair& operator=(const CPtyPair&) = delete;

    const std::string& SlavePath() const { return Path; }
    // The slave descriptor openpty gave us, kept open so the line settings can be read back and
    // the tty does not go away between the link's opens.
    int SlaveFd() const { return Slave; }
    int MasterFd() const { return Master; }

    // The device sends: writes every byte into the master.
    bool Send(const std::vector<std::uint8_t>& bytes);
    // The device receives: reads from the master until count bytes came or timeout passed.
    std::vector<std::uint8_t> Receive(std::size_t count, std::chrono::milliseconds timeout);
    // Waits until the slave's input queue holds at least count bytes.
    bool WaitUntilPending(std::size_t count, std::chrono::milliseconds timeout);
    // The device goes away: the slave side sees a hang-up.
    void CloseMaster();

  private:
    int Master = -1;
    int Slave = -1;
    std::string Path;
};

// Number of open file descriptors of this process (to catch a leaked or doubled port handle).
std::size_t OpenDescriptorCount();
