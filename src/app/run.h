// The default run: locate and download the feed (unless a local file is configured),
// synchronise, and end the process through the end-of-run step with exit code 0 or 1.
#pragma once

#include "sync/context.h"

namespace zf::app {

[[noreturn]] void run(sync::Context& ctx);

}  // namespace zf::app
