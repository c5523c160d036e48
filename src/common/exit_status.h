// The exit codes of the process. Every way out of the program ends with one of these; only
// app::Main ends the process, with the code the chosen mode (or start-up) returned to it.
#pragma once

namespace zf {

// The run, the plan or the maintenance mode succeeded, or the version was asked for.
inline constexpr int kExitOk = 0;
// The run, the plan or the maintenance mode failed, or a start-up step failed (configuration
// file, run lock, settings check).
inline constexpr int kExitFailure = 1;
// The command line was rejected, or the usage listing was asked for.
inline constexpr int kExitUsage = 2;

}  // namespace zf
