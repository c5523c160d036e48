// The default run: locate and download the feed (unless a local file is configured),
// synchronise, and the end-of-run step, which logs the outcome, sends the status report and
// gives the exit code (kExitOk or kExitFailure). Runs on the main thread.
#pragma once

#include <string>

#include "common/error.h"
#include "sync/context.h"

namespace zf::app {

// The steps before the end of the run: the feed file (settings.file, or the download
// identifier the Zorvik API gives, stored under zorvik::FeedFileName), the download unless the
// file is local, and the synchronisation. Leaves the identifier for the status report in
// `download_id` (settings.file for a local file, empty when the lookup failed) and returns the
// run's error.
Status RunSteps(sync::Context& ctx, std::string& download_id);

// Fails when the local feed file `local` would be the log file, the configuration file or the
// run lock of `settings`.
Status CheckFeedFileName(const config::Settings& settings, const std::string& local);

// The default run; returns the exit code the end-of-run step chose. Workers abandoned by a
// failed run may still be busy: the caller ends the process without destroying `ctx`.
int Run(sync::Context& ctx);

// The feed file name and, unless the file is local, its download: the first steps of both the
// default run and the plan run. Leaves the download identifier in `download_id` and the local
// file in `filename` (both empty when the lookup failed).
Status FetchFeed(sync::Context& ctx, std::string& download_id, std::string& filename);

// The plan run: the feed as for the default run, then everything the run would read, and a log
// of what it would change; no write to the tenant, no status report. Logs "PLAN COMPLETE" or
// "PLAN ABORTED; <error>" and returns the exit code, kExitOk or kExitFailure.
int RunPlan(sync::Context& ctx);

}  // namespace zf::app
