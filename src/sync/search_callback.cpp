/*
 * Sorts one page of tenant rows against the feed store in a single pass: a row is skipped,
 * refused, noted for revocation or merged into an update. Refused and updated matches also leave
 * the store, while a revoked match stays in it. Updates are collected in one batch, which is
 * queued only if it holds something.
 */
#include "sync/search_callback.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "sync/merge.h"

namespace zf::sync {

Status SearchCallback(const SearchDeps& deps, const std::vector<crowdstrike::Resource>& iocs,
                      std::string_view metric_prefix) {
  BatchBuilder batch(deps.spent, iocs.size());
  std::int64_t other_sources = 0;
  std::int64_t updated = 0;
  for (const auto& ioc : iocs) {
    const bool owned = ioc.indicator.source == kSourceTag;
    if (!owned) {
      const crowdstrike::IOCModel* entry = deps.feed.Find(ioc.indicator.value);
      if (entry == nullptr) continue;
      // RemoveFound takes no key and relies on the lookup just made, so nothing may look up
      // another value in between; `entry` is read before the removal.
      deps.refusals.Refuse({2, entry->value, entry->type, outcome::kReasonOtherSource,
                            fmt::format("{}otherSources", metric_prefix), std::nullopt});
      deps.feed.RemoveFound();
      ++other_sources;
      continue;
    }
    deps.notes.OwnedRow();
    // Unpacked straight into the storage of a spent batch's record and merged there.
    crowdstrike::IOCModel& update = batch.Next();
    // The slot is taken before the lookup, so each way out without an update must return it with
    // DropLast, or the batch would carry a stray record.
    if (!deps.feed.FindInto(ioc.indicator.value, update)) {
      batch.DropLast();
      continue;
    }
    if (update.instruction_feeder == crowdstrike::kRevoke) {
      batch.DropLast();
      deps.notes.MetRevokedEntry(ioc);
      continue;
    }
    MergeInPlace(update, ioc, deps.clock);
    update.id = ioc.id;
    deps.feed.RemoveFound();
    ++updated;
  }
  deps.metrics.Add(fmt::format("{}otherSources", metric_prefix), other_sources);
  deps.metrics.Add(fmt::format("{}updatedIocs", metric_prefix), updated);
  if (!batch.empty()) {
    // Read before Finish gives the batch away.
    const std::size_t size = batch.size();
    deps.batches.Push(batch.Finish());
    deps.log.Debug(fmt::format("push {} update to crowdstrike", size));
  }
  return {};
}

}  // namespace zf::sync
