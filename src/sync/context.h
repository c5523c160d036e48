// The process-wide objects of a run or a maintenance mode, passed explicitly to the code that
// needs them. Created by the entry point after start-up; lives until the process ends.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/bounded_queue.h"
#include "common/clock.h"
#include "config/settings.h"
#include "crowdstrike/client.h"
#include "crowdstrike/ioc_store.h"
#include "crowdstrike/metric.h"
#include "logging/logger.h"
#include "outcome/refusals.h"
#include "outcome/run_record.h"
#include "rest_client/rest_client.h"
#include "sync/batch_pool.h"

namespace zf::sync {

inline constexpr std::string_view kSourceTag = "Zorvik_CSFALCONAPIV1";

using BatchQueue = BoundedQueue<Batch>;
using ResourceQueue = BoundedQueue<crowdstrike::Resource>;

struct Context {
  Context(const config::Settings& settings, logging::Logger& log, Clock& clock,
          rest::RestClient& rest);

  const config::Settings& settings;
  logging::Logger& log;
  Clock& clock;
  rest::RestClient& rest;

  crowdstrike::Metric metrics;
  // The run's phases and own counts, for the summary and metrics files.
  outcome::RunRecord record;
  // Indicators not written or dropped, counted and (with app.rejectsFile) written down.
  outcome::Refusals refusals;
  crowdstrike::IocStore zorvikDataMap;
  // The run's (or mode's) client for queries and deletes.
  std::shared_ptr<crowdstrike::Client> queryClient;
  // Update batches (phase 2); replaced by a fresh queue for the insert phase.
  std::shared_ptr<BatchQueue> batches;
  // Indicators for the statistics workers of the match-count mode.
  std::shared_ptr<ResourceQueue> statsQueue;
  // Batches the workers have written, for the run to build new ones in.
  std::shared_ptr<BatchPool> spentBatches;
  // The request budget every Falcon client of the process shares.
  std::shared_ptr<crowdstrike::RateGate> rateGate;
  // Ids of rows a delete left alone because the program does not own them (main thread only):
  // each is reported once.
  std::unordered_set<std::string> skippedDeleteIds;

  // The ClientConfig every client of the program is built from (ConnectTimeout 60).
  crowdstrike::ClientConfig MakeClientConfig() const;
  crowdstrike::ClientDeps ClientDeps() { return {rest, log, clock, rateGate.get(), &refusals}; }
  // Creates a client and keeps it (and its token renewal) alive until the process ends.
  Result<std::shared_ptr<crowdstrike::Client>> NewClient();

 private:
  std::mutex clients_mutex_;
  std::vector<std::shared_ptr<crowdstrike::Client>> clients_;
};

}  // namespace zf::sync
