/*
 * Counts matches with one producer and several consumers: the calling thread pages through the
 * indicators and pushes them into a bounded queue, and the worker threads take them out. The
 * workers must be running before the paging starts, since a full queue makes Push wait for them.
 */
#include <thread>
#include <vector>

#include "modes/modes.h"
#include "modes/stats_worker.h"

namespace zf::modes {

Status MatchCountCallback(ResourceQueue& queue, const std::vector<crowdstrike::Resource>& iocs) {
  for (const auto& ioc : iocs) queue.Push(ioc);
  return {};
}

Status MatchCounts(sync::Context& ctx) {
  return CountMatches(ctx, sync::FalconClients(ctx).new_queries);
}

Status CountMatches(sync::Context& ctx, const sync::QueriesFactory& new_queries) {
  // The mode's own client for the paging; each worker makes its own.
  auto client = new_queries();
  if (!client) return FailWrap("error creating crowdstrike client %w", client.error());

  const int workers = static_cast<int>(ctx.settings.worker_threads);
  ResourceQueue queue(static_cast<std::size_t>(ctx.settings.worker_threads));
  StatsWorkerGroup group(workers);
  const StatsWorkerDeps deps{new_queries, ctx.log, ctx.metrics};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&deps, &group, &queue] { StatsWorker(deps, group, queue, "search"); });
  }

  Status paged = (*client)->GetDetailsBatchPaging(
      TaggedFilter(), ctx.settings.search_bulk_size, "search",
      [&queue](const std::vector<crowdstrike::Resource>& page, std::string_view) {
        return MatchCountCallback(queue, page);
      },
      nullptr);

  // Done even when paging failed: the workers' loops end only when Pop returns nothing, and the
  // joins wait for that. The threads hold references to locals of this function, so they must be
  // joined before it returns.
  queue.Close();
  for (auto& thread : threads) thread.join();

  // A paging error takes precedence over the lack of clients. One worker with a client is enough
  // to avoid the second error.
  if (!paged) return paged;
  if (!group.AnyClient()) {
    return Fail(
        "no statistics worker could create a crowdstrike client; no match counts were read");
  }
  return {};
}

}  // namespace zf::modes
