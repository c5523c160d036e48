/*
 * Runs one consumer of the indicator queue. Each worker creates its own client, takes indicators
 * until Pop returns nothing and tallies in local counters, which it adds to the shared metrics
 * once at the end. A failed lookup is logged and the loop goes on.
 */
#include "modes/stats_worker.h"

#include <fmt/format.h>

#include "common/saturating.h"

namespace zf::modes {
namespace {

struct Counters {
  std::int64_t overall_matches = 0;
  std::int64_t unique_matches = 0;
  std::int64_t checked = 0;
};

void AddCounters(crowdstrike::Metric& metrics, std::string_view prefix, const Counters& counters) {
  metrics.Add(fmt::format("{}_overallMatches", prefix), counters.overall_matches);
  metrics.Add(fmt::format("{}_countOfUniqIocs", prefix), counters.unique_matches);
  metrics.Add(fmt::format("{}_countOfIoc", prefix), counters.checked);
}

}  // namespace

void StatsWorker(const StatsWorkerDeps& deps, StatsWorkerGroup& group, ResourceQueue& batches,
                 std::string_view metric_prefix) {
  Counters counters;
  auto client = deps.new_queries();
  if (!client) {
    deps.log.Error("error creating crowdstrike client",
                   {logging::ErrorField("error", client.error())});
  }
  // Reported whether or not there is a client, as CountMatches later asks the group if any worker
  // had one.
  const bool drain = group.ClientResult(client.has_value());
  if (client) {
    while (auto ioc = batches.Pop()) {
      auto matches = (*client)->GetMatchCount(ioc->indicator.value, ioc->indicator.type);
      if (!matches) {
        deps.log.Error("error getting matches from crowdstrike",
                       {logging::ErrorField("error", matches.error())});
      } else {
        for (const auto& match : *matches) {
          deps.log.Info("Match detected", {logging::String("ioc", match.indicator.value),
                                           logging::Int("count", match.indicator.device_count)});
          counters.overall_matches =
              SaturatingAdd(counters.overall_matches, match.indicator.device_count);
          // Counts returned match records, so a lookup that returns two adds 2.
          ++counters.unique_matches;
        }
      }
      // Failed lookups count too.
      ++counters.checked;
    }
  } else if (drain) {
    while (batches.Pop()) ++counters.checked;
  }
  AddCounters(deps.metrics, metric_prefix, counters);
}

}  // namespace zf::modes
