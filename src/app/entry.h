// The process entry: start-up in its fixed order, the lines logged at every start, the choice
// of the run mode and the exit code of the whole process.
//
// Main never returns: every way out ends the process through platform::ExitProcess, here and
// nowhere else, with the codes of common/exit_status.h: kExitOk for the version query and a
// successful mode, kExitFailure for a failed start-up check or a failed mode, kExitUsage for a
// rejected command line or a help request. Each mode returns its code to Main.
// Runs on the process's first thread; the modes start and join their own workers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/settings.h"
#include "logging/logger.h"
#include "sync/context.h"

namespace zf::app {

int Main(int argc, char** argv);

// "version: 1.30\t scope:Zorvik feeder for Crowdstrike Falcon API v1" (no line end).
std::string VersionText();

// The banner, the version line and the thread-count line, at info level.
void LogStartLines(logging::Logger& log, const config::Settings& settings);

// The work behind each mode. Defaults are the real modes; tests substitute their own.
struct ModeHandlers {
  std::function<Status(sync::Context&)> clean_up;
  std::function<Status(sync::Context&)> dump_all;
  std::function<Status(sync::Context&)> match_counts;
  // The default run; returns the exit code.
  std::function<int(sync::Context&)> run;
  // Standard output, for the version answer.
  std::function<void(std::string_view)> out;
  // The plan run; returns the exit code.
  std::function<int(sync::Context&)> plan;
};
ModeHandlers DefaultModeHandlers();

// Chooses the mode from the settings (version, clean-up, dump, match count, plan, default run:
// the first that is set wins), runs it and returns the exit code.
int Dispatch(sync::Context& ctx, const ModeHandlers& handlers);

}  // namespace zf::app
