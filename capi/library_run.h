// One job of the library's caller on one port, to its result: the job checked, the port chosen
// (a path, or a selector that names one adapter), the trace file made, then the unit runner.
#pragma once

#include <string>

#include "base/stop_request.h"
#include "capi/library_job.h"
#include "capi/library_result.h"
#include "varnel/varnel.h"

// The signal a caller's cancel stands for: the run ends as Ctrl-C ends varnel-flash's.
int CancelSignal();

// Runs on this thread; callbacks (may be null) are called on it before this returns. stop may be
// null. Throws only std::bad_alloc.
CLibraryResult RunLibraryJob(const CLibraryJob& job, const std::string& port,
                             const varnel_callbacks* callbacks, const CStopRequest* stop);
