// The page callback that deletes a page of tenant indicators through the context's query
// client (expired and revoked indicators of a run, every tagged indicator in clean-up mode).
#pragma once

#include <string_view>
#include <vector>

#include "common/error.h"
#include "crowdstrike/model.h"
#include "sync/context.h"

namespace zf::sync {

// Deletes every indicator of the page by its id, in page order, with one delete call; the
// delete operation adds metricPrefix + "_success" / "_errors". Returns the delete's error.
// Requires ctx.queryClient.
Status DeleteCallback(Context& ctx, const std::vector<crowdstrike::Resource>& iocs,
                      std::string_view metricPrefix);

}  // namespace zf::sync
