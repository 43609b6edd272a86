// One job per device at a time in this process: two of a caller's threads that name the same
// device (by two names, even) must not both flash it. The system's exclusive open does not stop
// a process that runs as root.
#pragma once

#include <string>

class CPortClaim {
  public:
    // Claims the device behind path; Held() tells whether it was free.
    explicit CPortClaim(const std::string& path);
    ~CPortClaim();  // gives it back
    CPortClaim(const CPortClaim&) = delete;
    CPortClaim& operator=(const CPortClaim&) = delete;

    bool Held() const { return IsHeld; }

  private:
    std::string Key;
    bool IsHeld = false;
};
