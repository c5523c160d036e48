// The process-wide objects of a run or a maintenance mode, passed explicitly to the code that
// needs them. Created by the entry point after start-up; lives until the process ends.
//
// The phases and modes take the context; what they call (page callbacks, import workers,
// statistics workers) takes a small struct of the few members it uses. What the run makes for
// one phase (the clients, the batch queue, the spent batches) lives with that phase, not here.
//
// Threads: the main thread runs the mode or the run and alone touches `feed` and the phase
// calls of `record`. Any thread may read `settings` (read-only after start-up), log through
// `log`, read `clock`, add to `metrics`, `record`'s counts and `refusals` (each locks itself),
// and call NewClient; `rest` and `rate_gate` are shared by every client and are thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "config/settings.h"
#include "crowdstrike/client.h"
#include "crowdstrike/ioc_store.h"
#include "crowdstrike/metric.h"
#include "logging/logger.h"
#include "outcome/refusals.h"
#include "outcome/run_record.h"
#include "rest_client/rest_client.h"
#include "sync/query_filter.h"

namespace zf::sync {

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
  // The feed store: the feed's indicators that the run has still to write or revoke.
  crowdstrike::IocStore feed;
  // The request budget every Falcon client of the process shares.
  std::shared_ptr<crowdstrike::RateGate> rate_gate;

  // The ClientConfig every client of the program is built from (ConnectTimeout 60).
  crowdstrike::ClientConfig MakeClientConfig() const;
  crowdstrike::ClientDeps ClientDeps() { return {rest, log, clock, rate_gate.get(), &refusals}; }
  // Creates a client and keeps it (and its token renewal) alive until the process ends.
  Result<std::shared_ptr<crowdstrike::Client>> NewClient();

 private:
  std::mutex clients_mutex_;
  std::vector<std::shared_ptr<crowdstrike::Client>> clients_;
};

}  // namespace zf::sync
