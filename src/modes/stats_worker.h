// Statistics workers of the match-count mode.
//
// Each worker creates its own Falcon client, takes single indicators off the shared queue until
// it is closed and drained, asks for their device matches and, when it ends, adds its three
// counters to the metrics once (prefix + "_overallMatches", "_countOfUniqIocs", "_countOfIoc").
//
// A worker whose client cannot be created leaves the queue to the others. When no worker of the
// group has a client, the last one to find out drains the queue, counting the indicators as
// checked, so that the paging thread never waits for ever on a full queue.
#pragma once

#include <mutex>
#include <string_view>

#include "common/bounded_queue.h"
#include "crowdstrike/metric.h"
#include "crowdstrike/model.h"
#include "logging/logger.h"
#include "sync/falcon_clients.h"

namespace zf::modes {

// Single indicators, from the paging thread to the statistics workers.
using ResourceQueue = BoundedQueue<crowdstrike::Resource>;

// What a statistics worker uses; all shared by the workers of the mode.
struct StatsWorkerDeps {
  // Makes the worker's own client; called once, on the worker's thread.
  const sync::QueriesFactory& new_queries;
  logging::Logger& log;
  // The mode's metrics (locked), added to once when the worker ends.
  crowdstrike::Metric& metrics;
};

// Shared by the workers of one match-count run.
class StatsWorkerGroup {
 public:
  explicit StatsWorkerGroup(int workers) : undecided_(workers) {}

  // Records whether a worker got a client; returns true when the caller must drain the queue
  // because no worker of the group has a client.
  bool ClientResult(bool has_client) {
    std::lock_guard lock(mutex_);
    --undecided_;
    if (has_client) ++with_client_;
    return undecided_ == 0 && with_client_ == 0;
  }
  bool AnyClient() const {
    std::lock_guard lock(mutex_);
    return with_client_ > 0;
  }

 private:
  mutable std::mutex mutex_;
  int undecided_;
  int with_client_ = 0;
};

void StatsWorker(const StatsWorkerDeps& deps, StatsWorkerGroup& group, ResourceQueue& batches,
                 std::string_view metric_prefix);

}  // namespace zf::modes
