// The import workers: tasks that take update or insert batches from the run's queue and write
// them to Falcon, each through its own client.
//
// Threads: every worker runs on its own thread and shares with the others only the queue, the
// log and its phase's WorkerPhase (which locks itself). A batch taken from the queue belongs to
// the worker that took it. Workers count into a metric map of their own for each write and
// publish it to the run's metrics through their WorkerPhase, which stops all publishing once
// the run has given the phase up: the run can then read its metrics without racing workers
// that are still busy.
//
// Nothing is left waiting for ever:
// - a worker whose client cannot be created leaves the batches to the other workers of its
//   phase; when no worker of the phase has a client, the last one to find out drains the queue
//   and counts every dropped indicator under the phase's "errors" counter, and the phase's
//   Outcome() is an error;
// - an insert worker whose write fails with a tenant-full error ("max iocs hit") goes on taking
// batches and drops them, counting
//   the indicators of the refused call and of the dropped batches under "add_skippedLimit".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "crowdstrike/client.h"
#include "crowdstrike/metric.h"
#include "logging/logger.h"
#include "outcome/refusals.h"
#include "sync/batch_pool.h"
#include "sync/wait_group.h"

namespace zf::sync {

enum class WorkerMode { kUpdate, kInsert };

// The metric prefix of a mode's write operation: "update_" or "add_".
std::string_view WorkerPrefix(WorkerMode mode);

inline constexpr std::string_view kImportComment = "Zorvik Import";

// The write operations a worker uses; the Falcon client in production.
class IocWriter {
 public:
  virtual ~IocWriter() = default;
  virtual Status AddIoc(const crowdstrike::IocCreateRequest& body, bool ignore_duplicates,
                        crowdstrike::Metric& metric, std::string_view metric_prefix,
                        crowdstrike::ExceededTypes& exceeded_ioc_types) = 0;
  virtual Status UpdateIoc(const crowdstrike::IocCreateRequest& body, crowdstrike::Metric& metric,
                           std::string_view metric_prefix,
                           crowdstrike::ExceededTypes& exceeded_ioc_types) = 0;
};

// Creates a worker's own writer (authenticating a new client), or the reason it cannot.
using WriterFactory = std::function<Result<std::shared_ptr<IocWriter>>()>;

// What the workers of one phase learn together: whether any of them got a client.
class WorkerPhase {
 public:
  WorkerPhase(WorkerMode mode, int workers) : mode_(mode), workers_(workers) {}

  WorkerMode mode() const { return mode_; }

  // Records one worker's client creation. Returns true for the worker that must drain the
  // queue: the last one to report when no worker of the phase got a client.
  bool ReportClient(const std::optional<Error>& failure);

  // Call once every worker has signed off. An error when no worker of the phase had a client:
  // "no <update|insert> worker could create a crowdstrike client: %w".
  Status Outcome() const;

  // Adds a worker's counters to the run's metrics, unless the phase was abandoned.
  void Publish(const crowdstrike::Metric& counters, crowdstrike::Metric& metrics);
  void Publish(std::string_view name, std::int64_t count, crowdstrike::Metric& metrics);
  // The run gives up on the phase's workers: from now on they publish nothing.
  void Abandon();

 private:
  const WorkerMode mode_;
  const int workers_;
  mutable std::mutex mutex_;
  int reported_ = 0;
  int with_client_ = 0;
  std::optional<Error> last_failure_;
  std::mutex publish_mutex_;
  bool abandoned_ = false;
};

struct WorkerDeps {
  crowdstrike::Metric& metrics;  // the run's metrics, written through WorkerPhase::Publish
  logging::Logger& log;
  WriterFactory new_writer;
  // Where written (or dropped) batches go back for reuse; none in some tests.
  std::shared_ptr<BatchPool> spent = nullptr;
  // Where dropped indicators are told; none in some tests.
  outcome::Refusals* refusals = nullptr;
};

// One worker: creates its writer, then takes batches from `batches` until it is closed and
// empty, and signs off from `wg` (registered by the caller) when it ends.
void RunWorker(const WorkerDeps& deps, WaitGroup& wg, BatchQueue& batches, WorkerPhase& phase);

// Registers `count` workers in `wg` and starts them on detached threads that share ownership of
// the queue, the wait group and the phase, so that a run that gives up on them (a paging
// failure) can return while they still wait; they end with the process.
std::shared_ptr<WorkerPhase> StartWorkers(WorkerDeps deps, int count, std::shared_ptr<WaitGroup> wg,
                                          std::shared_ptr<BatchQueue> batches, WorkerMode mode);

}  // namespace zf::sync
