#include "modes/modes.h"

namespace zf::modes {

// Placeholders until the maintenance modes are built.
Status ZorvikCleanup(sync::Context&) { return Fail("clean-up mode not available yet"); }
Status DumpAll(sync::Context&) { return Fail("dump mode not available yet"); }
Status matchCounts(sync::Context&) { return Fail("match-count mode not available yet"); }

}  // namespace zf::modes
