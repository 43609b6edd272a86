/*
 * Keeps the keys of devices in use in one mutex-guarded set for the process; a claim inserts its
 * key, and its destructor erases it only if that insertion succeeded.
 */
#include "capi/port_claims.h"

#include <mutex>
#include <set>

#include "ports/port_source.h"

namespace {

std::mutex& ClaimsLock() {
    static std::mutex lock;
    return lock;
}

std::set<std::string>& Claimed() {
    static std::set<std::string> claimed;
    return claimed;
}

}  // namespace

CPortClaim::CPortClaim(const std::string& path) : Key(DeviceKey(path)) {
    std::lock_guard<std::mutex> guard(ClaimsLock());
    IsHeld = Claimed().insert(Key).second;
}

CPortClaim::~CPortClaim() {
    if (IsHeld) {
        std::lock_guard<std::mutex> guard(ClaimsLock());
        Claimed().erase(Key);
    }
}
