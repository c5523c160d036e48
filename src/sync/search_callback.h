// The page callback of the update phase (the deleting one is in delete_callback.h). It runs on
// the paging thread, one page at a time, and is the only code that prunes the feed store while
// the run pages through the tenant.
#pragma once

#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "crowdstrike/ioc_store.h"
#include "crowdstrike/metric.h"
#include "crowdstrike/model.h"
#include "logging/logger.h"
#include "outcome/refusals.h"
#include "sync/batch_pool.h"
#include "sync/query_filter.h"
#include "sync/revocation.h"

namespace zf::sync {

// What the update phase's page callback uses.
struct SearchDeps {
  crowdstrike::IocStore& feed;  // the feed store, pruned page by page
  RevocationNotes& notes;
  BatchPool& spent;     // where the updates are built
  BatchQueue& batches;  // where they go, to the update workers
  crowdstrike::Metric& metrics;
  outcome::Refusals& refusals;
  logging::Logger& log;
  const Clock& clock;
};

// Matches one page of tenant indicators with the feed store by lower-cased value: an entry the
// tenant holds under another source leaves the store (<prefix>otherSources); an owned match that
// the feed does not revoke becomes an update with the tenant's id and leaves the store
// (<prefix>updatedIocs); an owned revoked match stays for the revocation phase and is noted in
// `notes`, which also counts every owned row. The page's updates go to `batches` as one
// batch (waiting while the queue is full). Always succeeds.
Status SearchCallback(const SearchDeps& deps, const std::vector<crowdstrike::Resource>& iocs,
                      std::string_view metric_prefix);

}  // namespace zf::sync
