// The synchronisation run: loads the feed file into the feed store and reconciles the tenant
// with it in four phases, in this order: deletion of expired tagged indicators, update of owned
// indicators still in the feed, insertion of the new ones, deletion of the revoked ones.
//
// Runs on the calling thread, which alone touches the feed store; starts the import workers of
// phases 2 and 3 and waits for them (except after a paging failure in phase 2, when they are
// abandoned and end with the process).
#pragma once

#include <string>

#include "common/error.h"
#include "sync/context.h"
#include "sync/falcon_clients.h"
#include "sync/feed_file.h"

namespace zf::sync {

// Returns the first error met:
//   "open file: %w"                                        the feed file cannot be opened
//   "error scanning file of Zorvik feed processing: %w"    the feed file cannot be read through
//   "error creating crowdstrike client %w"                 the run's client cannot be created
//   the paging operation's error, unchanged                a query of phase 1, 2 or 4 failed
//   "no <update|insert> worker could create a crowdstrike client: %w"
// Afterwards the feed file is kept where it is after a client or paging failure; otherwise it
// is closed and, when it was downloaded (settings.file empty), deleted.
Status ProcessFeed(Context& ctx, const std::string& filename);
// The same with the given clients (FalconClients(ctx) above).
Status ProcessFeed(Context& ctx, const std::string& filename, const ClientFactories& clients);

// Loads `file` into ctx.feed as the run's first step, recording its line counts and
// refused lines. Errors as LoadFeed's.
Status LoadRunFeed(Context& ctx, FeedFile& file);

}  // namespace zf::sync
