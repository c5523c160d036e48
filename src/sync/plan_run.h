// The plan run's work: everything the synchronisation run reads (the feed file, the token,
// phase 1's query, phase 2's walk over the tenant), and nothing it writes. Instead of changing
// the tenant it logs, per phase, what the run would change, and with modes.planFile writes every
// planned change as JSON Lines (see plan.h).
//
// Runs on the calling thread; starts no worker.
#pragma once

#include <string>

#include "common/error.h"
#include "sync/context.h"
#include "sync/falcon_clients.h"

namespace zf::sync {

// Errors as ProcessFeed's for the reading steps, and "could not write plan file <path>: ..."
// when the plan file cannot be written. The feed file is treated afterwards as ProcessFeed
// treats it.
Status PlanFeed(Context& ctx, const std::string& filename);
// The same with the given maker of the query client (FalconClients(ctx) above).
Status PlanFeed(Context& ctx, const std::string& filename, const QueriesFactory& new_queries);

}  // namespace zf::sync
