#include "sync/process_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "sync/delete_callback.h"
#include "sync/deletion_brake.h"
#include "sync/feed_file.h"
#include "sync/normalise.h"
#include "sync/query_filter.h"
#include "sync/revocation.h"
#include "sync/search_callback.h"
#include "sync/worker.h"

namespace zf::sync {
namespace {

// How the feed file is treated once the run is over.
enum class FeedFileFate { kCloseAndClean, kLeaveInPlace };

struct PhaseResult {
  Status status;
  FeedFileFate fate = FeedFileFate::kCloseAndClean;
};

PhaseResult LeaveInPlace(Status status) { return {std::move(status), FeedFileFate::kLeaveInPlace}; }

crowdstrike::PageCallback Callback(Context& ctx,
                                   Status (*callback)(Context&,
                                                      const std::vector<crowdstrike::Resource>&,
                                                      std::string_view)) {
  return
      [&ctx, callback](const std::vector<crowdstrike::Resource>& page,
                       std::string_view metricPrefix) { return callback(ctx, page, metricPrefix); };
}

WorkerDeps MakeWorkerDeps(Context& ctx) {
  return {ctx.metrics, ctx.log, ClientWriterFactory(ctx), ctx.spentBatches, &ctx.refusals};
}

int WorkerCount(const Context& ctx) { return static_cast<int>(ctx.settings.workerThreads); }

Status ExpiryPhase(Context& ctx) {
  ctx.record.BeginPhase(1, "expiry", ctx.clock.Now());
  ctx.log.Info("start deletion of expired Zorvik IOCs on Crowdstrike");
  auto paged = ctx.queryClient->GetDetailsBatchPaging(ExpiredFilter(), ctx.settings.SearchBulkSize,
                                                      "expired_", Callback(ctx, DeleteCallback));
  if (!paged) return paged;
  ctx.log.Info(fmt::format("finished deletion of {} expired Zorvik IOCs on Crowdstrike",
                           ctx.metrics.GetInt("expired__success")));
  return {};
}

PhaseResult UpdatePhase(Context& ctx, const std::shared_ptr<WaitGroup>& wg, RevocationNotes& notes,
                        crowdstrike::PagingOutcome& walk) {
  ctx.record.BeginPhase(2, "update", ctx.clock.Now());
  auto phase =
      StartWorkers(MakeWorkerDeps(ctx), WorkerCount(ctx), wg, ctx.batches, WorkerMode::kUpdate);
  ctx.log.Info("start update of existing Zorvik IOCs on Crowdstrike");
  auto paged = ctx.queryClient->GetDetailsBatchPaging(
      "", ctx.settings.SearchBulkSize, "updates_",
      [&ctx, &notes](const std::vector<crowdstrike::Resource>& page, std::string_view prefix) {
        return SearchCallback(ctx, notes, page, prefix);
      },
      &walk);
  if (!paged) {
    // The workers are left waiting on the open queue and end with the process; from here on
    // they no longer touch the metrics, which the status report is about to read.
    phase->Abandon();
    return LeaveInPlace(std::move(paged));
  }
  ctx.batches->Close();
  ctx.log.Debug("channel for update Closed");
  wg->Wait();
  if (auto outcome = phase->Outcome(); !outcome) return {std::move(outcome)};
  ctx.log.Info(fmt::format("finished update of {} existing Zorvik IOC's on Crowdstrike",
                           ctx.metrics.GetInt("updates_updatedIocs")));
  return {};
}

// Phase 3 walks the store anyway and the store does not change in phases 3 and 4, so when
// phase 4 has to query revoked entries one by one, it notes them on the way: one walk over the
// store instead of two. `revoked` nullptr: no need.
Status InsertPhase(Context& ctx, const std::shared_ptr<WaitGroup>& wg,
                   std::vector<RevokedEntry>* revoked) {
  ctx.record.BeginPhase(3, "insert", ctx.clock.Now());
  ctx.batches = std::make_shared<BatchQueue>(static_cast<std::size_t>(WorkerCount(ctx)));
  auto queue = ctx.batches;
  auto phase = StartWorkers(MakeWorkerDeps(ctx), WorkerCount(ctx), wg, queue, WorkerMode::kInsert);
  ctx.log.Info("start insertion of new IOC's on Crowdstrike");
  BatchBuilder batch(*ctx.spentBatches, static_cast<std::size_t>(std::max<std::int64_t>(
                                            ctx.settings.InsertBulkSize, 0)));
  ctx.zorvikDataMap.IterateInPlace([&](crowdstrike::IOCModel& entry) {
    if (entry.instruction_feeder == crowdstrike::kRevoke) {
      if (revoked != nullptr) revoked->push_back({entry.value, entry.type});
      return;
    }
    checkTime(&entry, ctx.clock);
    std::swap(batch.Next(), entry);
    if (static_cast<std::int64_t>(batch.size()) == ctx.settings.InsertBulkSize) {
      ctx.log.Debug(fmt::format("push {} IOCs for insertion to Crowdstrike", batch.size()));
      queue->Push(batch.Finish());
    }
  });
  ctx.log.Debug(fmt::format("push {} insertion to crowdstrike", batch.size()));
  queue->Push(batch.Finish());
  queue->Close();
  wg->Wait();
  if (auto outcome = phase->Outcome(); !outcome) return outcome;
  ctx.log.Info(fmt::format("finished insertion of {} new Zorvik IOC's on Crowdstrike",
                           ctx.metrics.GetInt("add_success")));
  return {};
}

PhaseResult Synchronise(Context& ctx, FeedFile& file) {
  if (auto loaded = LoadRunFeed(ctx, file); !loaded) return {std::move(loaded)};
  auto client = ctx.NewClient();
  if (!client)
    return LeaveInPlace(FailWrap("error creating crowdstrike client %w", client.error()));
  ctx.queryClient = std::move(*client);

  if (auto expired = ExpiryPhase(ctx); !expired) return LeaveInPlace(std::move(expired));
  // One wait group counts the workers of both write phases.
  auto wg = std::make_shared<WaitGroup>();
  RevocationNotes notes;
  crowdstrike::PagingOutcome walk;
  if (auto updated = UpdatePhase(ctx, wg, notes, walk); !updated.status) return updated;
  // What phase 4 will delete is known from here on, before phase 3 writes anything.
  RevocationPlan plan = PlanRevocation(notes, ctx.zorvikDataMap, walk.complete);
  ctx.log.Debug(fmt::format("revocation: {} of {} owned indicators seen in the tenant to delete",
                            plan.KnownDeletes(), plan.ownedSeen));
  if (!plan.walkComplete) {
    ctx.log.Warn("the update phase did not see the whole tenant: every revoked entry is searched");
  }
  if (auto inserted = InsertPhase(ctx, wg, plan.walkComplete ? nullptr : &plan.queryEntries);
      !inserted) {
    return {std::move(inserted)};
  }
  const auto braked = DeletionBrake(
      ctx.settings.maxDeletePercent,
      {plan.KnownDeletes(), plan.ownedSeen, static_cast<std::int64_t>(plan.queryEntries.size())});
  if (braked) {
    // Every other phase has run; the run still ends as failed so that somebody looks.
    ctx.log.Error(*braked);
    return {Fail(*braked)};
  }
  ctx.record.BeginPhase(4, "revocation", ctx.clock.Now());
  if (auto revoked = RunRevocation(ctx, plan); !revoked) {
    return LeaveInPlace(std::move(revoked));
  }
  return {};
}

}  // namespace

Status LoadRunFeed(Context& ctx, FeedFile& file) {
  ctx.record.BeginPhase(0, "load", ctx.clock.Now());
  FeedLineTally tally;
  Status loaded = LoadFeed(file, ctx.zorvikDataMap, ctx.settings, ctx.log, &tally, &ctx.refusals);
  ctx.record.Add(outcome::kFeedLinesRead, tally.read);
  ctx.record.Add(outcome::kFeedLinesInvalid, tally.invalid);
  ctx.record.Add(outcome::kFeedLinesStored, static_cast<std::int64_t>(ctx.zorvikDataMap.Len()));
  return loaded;
}

Status processData(Context& ctx, const std::string& filename) {
  auto file = FeedFile::Open(filename);
  if (!file) return FailWrap("open file: %w", file.error());
  PhaseResult result = Synchronise(ctx, *file);
  ctx.record.EndPhase(ctx.clock.Now());
  // A failed query or client leaves the file for a look afterwards. Failures to close or
  // delete do not change the run's result.
  if (result.fate == FeedFileFate::kCloseAndClean) {
    if (file->Close() && ctx.settings.file.empty()) std::remove(filename.c_str());
  } else {
    (void)file->Close();
  }
  return std::move(result.status);
}

}  // namespace zf::sync
