// The deletes of the program (expired and revoked indicators of a run, every tagged indicator
// in clean-up mode), all through the run's (or mode's) query client. Whatever a query answered, a
// delete only ever names rows the program owns: source exactly the tag and, for a revocation,
// the revoked entry's value and type. Other rows are left in place, warned about once each
// (by id, per run) and counted under <prefix>_skipped.
//
// Main thread only: the paging thread calls these one page at a time.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "crowdstrike/metric.h"
#include "crowdstrike/model.h"
#include "logging/logger.h"
#include "sync/falcon_clients.h"
#include "sync/query_filter.h"

namespace zf::sync {

// What the deletes use, all owned by the run or mode.
struct DeleteDeps {
  IocQueries& queries;
  crowdstrike::Metric& metrics;
  logging::Logger& log;
  // Ids of rows a delete left alone because the program does not own them: each is reported
  // once.
  std::unordered_set<std::string>& skipped_ids;
};

// A revoked feed entry as the feed wrote it.
struct RevokedEntry {
  std::string value;
  std::string type;
};

// Whether `row` is the tagged indicator of `entry`: source exactly the tag, value equal once
// both are lower-cased (as the feed store compares), type equal ignoring ASCII case (as
// Falcon's filter compares it). `entry` nullptr: any tagged row.
bool OwnsRow(const crowdstrike::Resource& row, const RevokedEntry* entry);
// The value and type part of that check.
bool IsEntrysIndicator(std::string_view value, std::string_view type, const RevokedEntry& entry);

// Deletes every tagged indicator of the page by its id, in page order, with one delete call;
// the delete operation adds metricPrefix + "_success" / "_errors". Returns the delete's error.
Status DeleteCallback(const DeleteDeps& deps, const std::vector<crowdstrike::Resource>& iocs,
                      std::string_view metric_prefix);

// The same for the rows of a revocation query: only the tagged rows of `entry` are deleted.
Status DeleteRevokedCallback(const DeleteDeps& deps, const RevokedEntry& entry,
                             const std::vector<crowdstrike::Resource>& iocs,
                             std::string_view metric_prefix);

// One delete call for `ids` (already checked), with the debug line "deleting %d indicators on
// crowdstrike" and an error line when the delete fails. Returns the delete's error.
Status DeleteIds(const DeleteDeps& deps, const std::vector<std::string>& ids,
                 std::string_view metric_prefix);

}  // namespace zf::sync
