// The maintenance modes over the tenant's tagged indicators. Each returns its error; the entry
// point logs it and chooses the exit code.
#pragma once

#include "common/error.h"
#include "sync/context.h"

namespace zf::modes {

// Deletes every tagged indicator, page by page.
Status ZorvikCleanup(sync::Context& ctx);
// Logs every tagged indicator as JSON ("API entry").
Status DumpAll(sync::Context& ctx);
// Asks Falcon for the device matches of every tagged indicator and adds the totals to metrics.
Status matchCounts(sync::Context& ctx);

}  // namespace zf::modes
