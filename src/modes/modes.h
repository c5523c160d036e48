// The maintenance modes over the tenant's indicators that carry the source tag; indicators of
// other sources are never listed, changed or queried. Each mode creates its own Falcon client,
// runs on the calling thread (the match-count mode adds statistics workers) and returns its
// error; the entry point logs it and chooses the exit code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crowdstrike/model.h"
#include "sync/context.h"

namespace zf::modes {

// The filter that selects the tagged indicators: source:"Zorvik_CSFALCONAPIV1".
std::string TaggedFilter();

// Deletes every tagged indicator, each page as soon as it has been fetched (prefix "cleanup").
// The client is stored in ctx.queryClient, which the deleting callback uses.
Status ZorvikCleanup(sync::Context& ctx);

// Logs every tagged indicator as JSON at info level ("API entry", field data).
Status DumpAll(sync::Context& ctx);
Status DumpAllCallback(sync::Context& ctx, const std::vector<crowdstrike::Resource>& iocs);

// Asks Falcon for the device matches of every tagged indicator, with statistics workers on
// ctx.statsQueue, and adds search_overallMatches, search_countOfUniqIocs and
// search_countOfIoc to ctx.metrics.
Status matchCounts(sync::Context& ctx);
Status MatchCountCallback(sync::Context& ctx, const std::vector<crowdstrike::Resource>& iocs);

}  // namespace zf::modes
