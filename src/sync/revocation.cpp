/*
 * Decides which noted tenant rows a revoked feed entry still covers, and deletes them.
 * PlanRevocation checks the notes against the store as the update walk left it; RunRevocation
 * deletes those ids in batches, then queries for each of query_entries, which the caller fills
 * when the walk was incomplete.
 */
#include "sync/revocation.h"

#include <fmt/format.h>

#include <algorithm>

#include "sync/query_filter.h"

namespace zf::sync {

RevocationPlan PlanRevocation(const RevocationNotes& notes, const crowdstrike::IocStore& store,
                              bool walk_complete) {
  RevocationPlan plan;
  plan.owned_seen = notes.owned_seen();
  plan.walk_complete = walk_complete;
  for (const auto& met : notes.met()) {
    // An entry that a later row of another source took out of the store is no longer revoked
    // by this run.
    const crowdstrike::IOCModel* entry = store.Find(met.value);
    if (entry == nullptr || entry->instruction_feeder != crowdstrike::kRevoke) continue;
    // The lookup goes by value alone, so the type has to be compared as well.
    if (!IsEntrysIndicator(met.value, met.type, RevokedEntry{entry->value, entry->type})) continue;
    plan.ids.push_back(met.id);
  }
  return plan;
}

Status RunRevocation(const DeleteDeps& deps, std::int64_t search_bulk_size,
                     const RevocationPlan& plan) {
  // The closing log line reads d99__success, so the prefix and that name must change together.
  constexpr std::string_view kPrefix = "d99_";
  deps.log.Info("start deletion of specially marked Zorvik IOCs on Crowdstrike");
  // At least 1, or the loop below would never advance. Five ids with a size of 2 go out as 2, 2
  // and 1.
  const auto batch_size = static_cast<std::size_t>(std::max<std::int64_t>(search_bulk_size, 1));
  std::vector<std::string> batch;
  for (std::size_t at = 0; at < plan.ids.size(); at += batch_size) {
    const std::size_t end = std::min(plan.ids.size(), at + batch_size);
    batch.assign(plan.ids.begin() + static_cast<std::ptrdiff_t>(at),
                 plan.ids.begin() + static_cast<std::ptrdiff_t>(end));
    (void)DeleteIds(deps, batch, kPrefix);
  }
  for (const auto& entry : plan.query_entries) {
    auto paged = deps.queries.GetDetailsBatchPaging(
        RevokedFilter(entry.value, entry.type), search_bulk_size, kPrefix,
        [&deps, &entry](const std::vector<crowdstrike::Resource>& page, std::string_view prefix) {
          return DeleteRevokedCallback(deps, entry, page, prefix);
        },
        nullptr);
    // A failed query ends the phase at once; deletes made before it stand.
    if (!paged) return paged;
  }
  deps.log.Info(fmt::format("finished deletion of {} specially marked Zorvik IOCs on Crowdstrike",
                            deps.metrics.GetInt("d99__success")));
  return {};
}

}  // namespace zf::sync
