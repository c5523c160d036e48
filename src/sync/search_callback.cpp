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
    if (owned) deps.notes.OwnedRow();
    const crowdstrike::IOCModel* entry = deps.feed.Find(ioc.indicator.value);
    if (entry == nullptr) continue;
    if (!owned) {
      deps.refusals.Refuse({2, entry->value, entry->type, outcome::kReasonOtherSource,
                            fmt::format("{}otherSources", metric_prefix), std::nullopt});
      deps.feed.RemoveFound();
      ++other_sources;
      continue;
    }
    if (entry->instruction_feeder == crowdstrike::kRevoke) {
      deps.notes.MetRevokedEntry(ioc);
      continue;
    }
    // Built in the storage of a spent batch's record: copied, merged in place.
    crowdstrike::IOCModel& update = batch.Next();
    update = *entry;
    update = MergedUpdate(std::move(update), ioc, deps.clock);
    update.id = ioc.id;
    deps.feed.RemoveFound();
    ++updated;
  }
  deps.metrics.Add(fmt::format("{}otherSources", metric_prefix), other_sources);
  deps.metrics.Add(fmt::format("{}updatedIocs", metric_prefix), updated);
  if (!batch.empty()) {
    const std::size_t size = batch.size();
    deps.batches.Push(batch.Finish());
    deps.log.Debug(fmt::format("push {} update to crowdstrike", size));
  }
  return {};
}

}  // namespace zf::sync
