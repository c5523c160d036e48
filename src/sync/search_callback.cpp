#include "sync/search_callback.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "sync/merge.h"

namespace zf::sync {

Status SearchCallback(Context& ctx, RevocationNotes& notes,
                      const std::vector<crowdstrike::Resource>& iocs,
                      std::string_view metricPrefix) {
  BatchBuilder batch(*ctx.spentBatches, iocs.size());
  std::int64_t otherSources = 0;
  std::int64_t updated = 0;
  for (const auto& ioc : iocs) {
    const bool owned = ioc.indicator.source == kSourceTag;
    if (owned) notes.OwnedRow();
    const crowdstrike::IOCModel* entry = ctx.zorvikDataMap.Find(ioc.indicator.value);
    if (entry == nullptr) continue;
    if (!owned) {
      ctx.refusals.Refuse({2, entry->value, entry->type, outcome::kReasonOtherSource,
                           fmt::format("{}otherSources", metricPrefix), std::nullopt});
      ctx.zorvikDataMap.RemoveFound();
      ++otherSources;
      continue;
    }
    if (entry->instruction_feeder == crowdstrike::kRevoke) {
      notes.MetRevokedEntry(ioc);
      continue;
    }
    // Built in the storage of a spent batch's record: copied, merged in place.
    crowdstrike::IOCModel& update = batch.Next();
    update = *entry;
    update = compareObjectsMerge(std::move(update), ioc, ctx.clock);
    update.id = ioc.id;
    ctx.zorvikDataMap.RemoveFound();
    ++updated;
  }
  ctx.metrics.Add(fmt::format("{}otherSources", metricPrefix), otherSources);
  ctx.metrics.Add(fmt::format("{}updatedIocs", metricPrefix), updated);
  if (!batch.empty()) {
    const std::size_t size = batch.size();
    ctx.batches->Push(batch.Finish());
    ctx.log.Debug(fmt::format("push {} update to crowdstrike", size));
  }
  return {};
}

}  // namespace zf::sync
