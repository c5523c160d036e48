#include <thread>
#include <vector>

#include "modes/modes.h"
#include "modes/stats_worker.h"

namespace zf::modes {

Status MatchCountCallback(sync::Context& ctx, const std::vector<crowdstrike::Resource>& iocs) {
  for (const auto& ioc : iocs) ctx.statsQueue->Push(ioc);
  return {};
}

Status matchCounts(sync::Context& ctx) {
  // The mode's own client for the paging; not the run's query client.
  auto client = ctx.NewClient();
  if (!client) return FailWrap("error creating crowdstrike client %w", client.error());

  const int workers = static_cast<int>(ctx.settings.workerThreads);
  StatsWorkerGroup group(workers);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&ctx, &group] { StatsWorker(ctx, group, *ctx.statsQueue, "search"); });
  }

  Status paged = (*client)->GetDetailsBatchPaging(
      TaggedFilter(), ctx.settings.SearchBulkSize, "search",
      [&ctx](const std::vector<crowdstrike::Resource>& page, std::string_view) {
        return MatchCountCallback(ctx, page);
      });

  ctx.statsQueue->Close();
  for (auto& thread : threads) thread.join();

  if (!paged) return paged;
  if (!group.AnyClient()) {
    return Fail(
        "no statistics worker could create a crowdstrike client; no match counts were read");
  }
  return {};
}

}  // namespace zf::modes
