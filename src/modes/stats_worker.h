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

#include "sync/context.h"

namespace zf::modes {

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

void StatsWorker(sync::Context& ctx, StatsWorkerGroup& group, sync::ResourceQueue& batches,
                 std::string_view metricPrefix);

}  // namespace zf::modes
