// The maintenance modes over the tenant's indicators that carry the source tag; indicators of
// other sources are never listed, changed or queried. Each mode creates its own Falcon client,
// runs on the calling thread (the match-count mode adds statistics workers) and returns its
// error; the entry point logs it and chooses the exit code.
//
// Each mode has a second form that takes the maker of its query clients, so that tests run it
// against a fake; the first form uses FalconClients(ctx).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crowdstrike/model.h"
#include "logging/logger.h"
#include "modes/stats_worker.h"
#include "sync/context.h"
#include "sync/falcon_clients.h"

namespace zf::modes {

// The filter that selects the tagged indicators: source:"Zorvik_CSFALCONAPIV1".
std::string TaggedFilter();

// Deletes every tagged indicator, each page as soon as it has been fetched (prefix "cleanup"),
// through the mode's one client.
Status ZorvikCleanup(sync::Context& ctx);
Status DeleteTagged(sync::Context& ctx, const sync::QueriesFactory& new_queries);

// Logs every tagged indicator as JSON at info level ("API entry", field data).
Status DumpAll(sync::Context& ctx);
Status DumpTagged(sync::Context& ctx, const sync::QueriesFactory& new_queries);
Status DumpAllCallback(logging::Logger& log, const std::vector<crowdstrike::Resource>& iocs);

// Asks Falcon for the device matches of every tagged indicator, with settings.worker_threads
// statistics workers (each with its own client) fed through a queue of that many indicators,
// and adds search_overallMatches, search_countOfUniqIocs and search_countOfIoc to ctx.metrics.
Status MatchCounts(sync::Context& ctx);
Status CountMatches(sync::Context& ctx, const sync::QueriesFactory& new_queries);
// Hands each indicator of the page to the statistics workers, waiting while the queue is full.
Status MatchCountCallback(ResourceQueue& queue, const std::vector<crowdstrike::Resource>& iocs);

}  // namespace zf::modes
