// --wait SECONDS: a run whose ports are not all there yet waits for them, as a bench waits for
// the unit the operator is about to plug in, instead of failing at once.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "base/stop_request.h"
#include "ports/port_scan.h"

// Waits until every selector matches at least one present port that can be opened, for at most
// timeout, and returns the ports matched then. Nothing when the time ran out or a stop was
// requested first. Notified of new ports where the system can (CPortWatch), else polling.
std::optional<std::vector<CChosenPort>> WaitForMatchingPorts(const CPortScanner& scanner,
                                                             std::chrono::milliseconds timeout,
                                                             const CStopRequest* stop);
