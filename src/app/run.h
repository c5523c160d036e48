// The default run: locate and download the feed (unless a local file is configured),
// synchronise, and end the process through the end-of-run step, which logs the outcome, sends
// the status report and exits with 0 or 1. Runs on the main thread and never returns.
#pragma once

#include <string>

#include "common/error.h"
#include "sync/context.h"

namespace zf::app {

// The steps before the end of the run: the feed file name (settings.file, or the name the
// Zorvik API gives), the download unless the file is local, and the synchronisation. Leaves the
// name found in `filename` (empty when the lookup failed) and returns the run's error.
Status RunSteps(sync::Context& ctx, std::string& filename);

[[noreturn]] void run(sync::Context& ctx);

// The feed file name and, unless the file is local, its download: the first steps of both the
// default run and the plan run. Leaves the name in `filename` (empty when the lookup failed).
Status FetchFeed(sync::Context& ctx, std::string& filename);

// The plan run: the feed as for the default run, then everything the run would read, and a log
// of what it would change; no write to the tenant, no status report. Logs "PLAN COMPLETE" or
// "PLAN ABORTED; <error>" and returns the exit code, 0 or 1.
int runPlan(sync::Context& ctx);

}  // namespace zf::app
