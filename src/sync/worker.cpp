/*
 * Runs the write side of a phase: StartWorkers launches detached threads, and each RunWorker
 * creates its own writer, pops batches, holds back types at their limit, writes the rest and
 * passes the records on for reuse. WorkerPhase ties the workers together under two separate locks,
 * one for the client tally and one for publishing. The tally settles which worker drains the queue
 * when none got a client, and Outcome reads it afterwards. Counters reach the run's metrics
 * through Publish, so Abandon can cut them all off at once.
 */
#include "sync/worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/platform.h"

namespace zf::sync {
namespace {

// Signs a worker off on every way out.
class SignOffOnExit {
 public:
  explicit SignOffOnExit(WaitGroup& wg) : wg_(wg) {}
  ~SignOffOnExit() { wg_.Done(); }
  // A copy would call Done a second time for one worker and could let Wait return early.
  SignOffOnExit(const SignOffOnExit&) = delete;
  SignOffOnExit& operator=(const SignOffOnExit&) = delete;

 private:
  WaitGroup& wg_;
};

std::int64_t Count(const Batch& batch) { return static_cast<std::int64_t>(batch.size()); }

// Tells the refusals about every indicator of `batch`, dropped for `reason`.
void RefuseBatch(const WorkerDeps& deps, const Batch& batch, WorkerMode mode,
                 std::string_view reason, std::string_view counter) {
  if (deps.refusals == nullptr) return;
  const int phase = outcome::PhaseOf(WorkerPrefix(mode));
  for (const auto& record : batch) {
    deps.refusals->Refuse({phase, record.value, record.type, reason, counter, std::nullopt});
  }
}

// Takes the batch by value, so the caller moves it in and must not use it again; without a pool
// the records are freed here.
void GiveBack(const WorkerDeps& deps, Batch batch) {
  if (deps.spent) deps.spent->Give(std::move(batch));
}

// Nobody of this phase can write: every indicator still coming is dropped and counted as an
// error of the phase's write operation.
void Drain(const WorkerDeps& deps, BatchQueue& batches, WorkerPhase& phase) {
  const std::string counter = fmt::format("{}errors", WorkerPrefix(phase.mode()));
  while (auto batch = batches.Pop()) {
    phase.Publish(counter, Count(*batch), deps.metrics);
    RefuseBatch(deps, *batch, phase.mode(), outcome::kReasonNoClient, counter);
    GiveBack(deps, std::move(*batch));
  }
}

// Leaves out the records whose type has reached its tenant limit, warning once per type.
Batch HoldBackExceeded(const WorkerDeps& deps, WorkerMode mode, Batch batch,
                       crowdstrike::ExceededTypes& exceeded) {
  // With no type at its limit the batch passes through as it is, with no second vector built.
  if (exceeded.empty()) return batch;
  const std::string counter = fmt::format("{}typeLimit", WorkerPrefix(mode));
  Batch kept;
  kept.reserve(batch.size());
  for (auto& record : batch) {
    // The mapped flag tells whether the warning was logged. Of three records of one limited type,
    // the first logs and sets the flag, and all three are refused. The map belongs to one worker,
    // so several workers may each warn about the same type.
    auto it = exceeded.find(record.type);
    if (it == exceeded.end()) {
      kept.push_back(std::move(record));
      continue;
    }
    if (!it->second) {
      deps.log.Warn(fmt::format("ioc type {} reached maximum allowed IOC type", record.type));
      it->second = true;
    }
    if (deps.refusals != nullptr) {
      deps.refusals->Refuse({outcome::PhaseOf(WorkerPrefix(mode)), record.value, record.type,
                             outcome::kReasonTypeLimit, counter, std::nullopt});
    }
  }
  return kept;
}

}  // namespace

std::string_view WorkerPrefix(WorkerMode mode) {
  return mode == WorkerMode::kUpdate ? "update_" : "add_";
}

// Each worker must report exactly once, because the count is compared with `workers_`. When 3 of 3
// fail, the first two calls return false and the third true; if one succeeded, no call returns
// true, as that worker empties the queue.
bool WorkerPhase::ReportClient(const std::optional<Error>& failure) {
  std::lock_guard lock(mutex_);
  ++reported_;
  if (failure) {
    last_failure_ = *failure;
  } else {
    ++with_client_;
  }
  return failure && reported_ == workers_ && with_client_ == 0;
}

// One client is enough for success. Failed writes play no part here; RunWorker only logs them.
Status WorkerPhase::Outcome() const {
  std::lock_guard lock(mutex_);
  if (with_client_ > 0 || !last_failure_) return {};
  const char* mode = mode_ == WorkerMode::kUpdate ? "update" : "insert";
  return FailWrap(fmt::format("no {} worker could create a crowdstrike client: %w", mode),
                  *last_failure_);
}

// The lock is held across the whole loop, so Abandon cannot cut a set of counters in half: it is
// added completely or not at all.
void WorkerPhase::Publish(const crowdstrike::Metric& counters, crowdstrike::Metric& metrics) {
  std::lock_guard lock(publish_mutex_);
  if (abandoned_) return;
  for (const auto& [name, value] : counters.Entries()) metrics.Add(name, value);
}

void WorkerPhase::Publish(std::string_view name, std::int64_t count, crowdstrike::Metric& metrics) {
  std::lock_guard lock(publish_mutex_);
  if (!abandoned_) metrics.Add(name, count);
}

// Waits for a Publish under way; once this returns, no later one gets past the flag.
void WorkerPhase::Abandon() {
  std::lock_guard lock(publish_mutex_);
  abandoned_ = true;
}

void RunWorker(const WorkerDeps& deps, WaitGroup& wg, BatchQueue& batches, WorkerPhase& phase) {
  // The first local, so the last destroyed: the writer is already released when Done is called.
  SignOffOnExit signs_off(wg);
  const WorkerMode mode = phase.mode();
  auto writer = deps.new_writer();
  if (!writer) {
    deps.log.Error("error while init new client", {logging::ErrorField("error", writer.error())});
    if (phase.ReportClient(writer.error())) Drain(deps, batches, phase);
    return;
  }
  phase.ReportClient(std::nullopt);

  const std::string_view prefix = WorkerPrefix(mode);
  crowdstrike::ExceededTypes exceeded_ioc_types;
  bool tenant_full = false;
  while (auto batch = batches.Pop()) {
    if (tenant_full) {
      // The tenant takes no more indicators; taking the batch anyway keeps the run from
      // waiting on a full queue.
      phase.Publish("add_skippedLimit", Count(*batch), deps.metrics);
      RefuseBatch(deps, *batch, mode, outcome::kReasonTenantFull, "add_skippedLimit");
      GiveBack(deps, std::move(*batch));
      continue;
    }
    crowdstrike::IocCreateRequest body;
    body.comment = std::string(kImportComment);
    // The map outlives the batch, so a type that one write call records as exceeded is held back
    // from the next batch on.
    body.indicators = HoldBackExceeded(deps, mode, std::move(*batch), exceeded_ioc_types);
    crowdstrike::Metric counters;
    Status written;
    if (mode == WorkerMode::kUpdate) {
      written = (*writer)->UpdateIoc(body, counters, prefix, exceeded_ioc_types);
    } else {
      written = (*writer)->AddIoc(body, true, counters, prefix, exceeded_ioc_types);
    }
    phase.Publish(counters, deps.metrics);
    // Counted before the records are moved to the pool below.
    const std::int64_t sent =
        static_cast<std::int64_t>(body.indicators ? body.indicators->size() : 0);
    // Only an insert makes the worker start dropping batches; the same error from an update is
    // just logged.
    const bool full = !written && mode == WorkerMode::kInsert && written.error().IsTenantFull();
    if (full && body.indicators) {
      RefuseBatch(deps, *body.indicators, mode, outcome::kReasonTenantFull, "add_skippedLimit");
    }
    // The refusals above read these records, so giving them back has to come after.
    if (body.indicators) GiveBack(deps, std::move(*body.indicators));
    if (full) {
      // The call that met the limit stored none of its indicators: they are dropped too.
      phase.Publish("add_skippedLimit", sent, deps.metrics);
      // The flag is local: each insert worker learns of the limit from a refused call of its own.
      tenant_full = true;
      continue;
    }
    if (!written) {
      deps.log.Error("error adding iocs to client",
                     {logging::ErrorField("error", written.error())});
    }
  }
}

std::shared_ptr<WorkerPhase> StartWorkers(WorkerDeps deps, int count, std::shared_ptr<WaitGroup> wg,
                                          std::shared_ptr<BatchQueue> batches, WorkerMode mode) {
  // A count of 0 or -2 becomes 1. The phase gets the corrected number too, since ReportClient
  // could otherwise never match its total.
  count = std::max(count, 1);
  auto phase = std::make_shared<WorkerPhase>(mode, count);
  // The threads share one copy of the dependencies, but its metrics and log are references, which
  // the caller must keep alive while a worker may use them.
  auto shared = std::make_shared<const WorkerDeps>(std::move(deps));
  // The full count is registered before the first thread starts, or a quick worker could bring it
  // back to zero while others are still to come.
  wg->Add(count);
  for (int i = 0; i < count; ++i) {
    platform::StartDetachedThread(
        [shared, wg, batches, phase] { RunWorker(*shared, *wg, *batches, *phase); });
  }
  return phase;
}

}  // namespace zf::sync
