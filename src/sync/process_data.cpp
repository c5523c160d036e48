#include "sync/process_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/delete_callback.h"
#include "sync/deletion_brake.h"
#include "sync/falcon_clients.h"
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

// What the phases of one run share besides the context.
struct Run {
  Context& ctx;
  const ClientFactories& clients;
  // The run's client for queries and deletes.
  std::shared_ptr<IocQueries> queries;
  // Ids of rows phases 1 and 4 left alone: each is reported once per run.
  std::unordered_set<std::string> skipped_ids;
  // Batches the workers have written, for the run to build new ones in; enough for every
  // batch that can be in the queue or in a worker's hands at once.
  std::shared_ptr<BatchPool> spent;

  Run(Context& ctx_in, const ClientFactories& clients_in)
      : ctx(ctx_in),
        clients(clients_in),
        spent(std::make_shared<BatchPool>(2 * static_cast<std::size_t>(std::max<std::int64_t>(
                                                  ctx_in.settings.worker_threads, 1)) +
                                          2)) {}

  DeleteDeps Deletes() { return {*queries, ctx.metrics, ctx.log, skipped_ids}; }
  WorkerDeps Workers() { return {ctx.metrics, ctx.log, clients.new_writer, spent, &ctx.refusals}; }
  int WorkerCount() const { return static_cast<int>(ctx.settings.worker_threads); }
  std::shared_ptr<BatchQueue> NewQueue() const {
    return std::make_shared<BatchQueue>(static_cast<std::size_t>(ctx.settings.worker_threads));
  }
};

Status ExpiryPhase(Run& run) {
  Context& ctx = run.ctx;
  ctx.record.BeginPhase(1, "expiry", ctx.clock.Now());
  ctx.log.Info("start deletion of expired Zorvik IOCs on Crowdstrike");
  const DeleteDeps deletes = run.Deletes();
  auto paged = run.queries->GetDetailsBatchPaging(
      ExpiredFilter(), ctx.settings.search_bulk_size, "expired_",
      [&deletes](const std::vector<crowdstrike::Resource>& page, std::string_view prefix) {
        return DeleteCallback(deletes, page, prefix);
      },
      nullptr);
  if (!paged) return paged;
  ctx.log.Info(fmt::format("finished deletion of {} expired Zorvik IOCs on Crowdstrike",
                           ctx.metrics.GetInt("expired__success")));
  return {};
}

PhaseResult UpdatePhase(Run& run, const std::shared_ptr<WaitGroup>& wg, RevocationNotes& notes,
                        crowdstrike::PagingOutcome& walk) {
  Context& ctx = run.ctx;
  ctx.record.BeginPhase(2, "update", ctx.clock.Now());
  auto queue = run.NewQueue();
  auto phase = StartWorkers(run.Workers(), run.WorkerCount(), wg, queue, WorkerMode::kUpdate);
  ctx.log.Info("start update of existing Zorvik IOCs on Crowdstrike");
  const SearchDeps search{ctx.feed,    notes,        *run.spent, *queue,
                          ctx.metrics, ctx.refusals, ctx.log,    ctx.clock};
  auto paged = run.queries->GetDetailsBatchPaging(
      "", ctx.settings.search_bulk_size, "updates_",
      [&search](const std::vector<crowdstrike::Resource>& page, std::string_view prefix) {
        return SearchCallback(search, page, prefix);
      },
      &walk);
  if (!paged) {
    // The workers are left waiting on the open queue and end with the process; from here on
    // they no longer touch the metrics, which the status report is about to read.
    phase->Abandon();
    return LeaveInPlace(std::move(paged));
  }
  queue->Close();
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
Status InsertPhase(Run& run, const std::shared_ptr<WaitGroup>& wg,
                   std::vector<RevokedEntry>* revoked) {
  Context& ctx = run.ctx;
  ctx.record.BeginPhase(3, "insert", ctx.clock.Now());
  auto queue = run.NewQueue();
  auto phase = StartWorkers(run.Workers(), run.WorkerCount(), wg, queue, WorkerMode::kInsert);
  ctx.log.Info("start insertion of new IOC's on Crowdstrike");
  BatchBuilder batch(*run.spent, static_cast<std::size_t>(
                                     std::max<std::int64_t>(ctx.settings.insert_bulk_size, 0)));
  ctx.feed.IterateInPlace([&](crowdstrike::IOCModel& entry) {
    if (entry.instruction_feeder == crowdstrike::kRevoke) {
      if (revoked != nullptr) revoked->push_back({entry.value, entry.type});
      return;
    }
    ExtendExpiration(&entry, ctx.clock);
    std::swap(batch.Next(), entry);
    if (static_cast<std::int64_t>(batch.size()) == ctx.settings.insert_bulk_size) {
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

PhaseResult Synchronise(Context& ctx, FeedFile& file, const ClientFactories& clients) {
  if (auto loaded = LoadRunFeed(ctx, file); !loaded) return {std::move(loaded)};
  Run run(ctx, clients);
  auto client = clients.new_queries();
  if (!client)
    return LeaveInPlace(FailWrap("error creating crowdstrike client %w", client.error()));
  run.queries = std::move(*client);

  if (auto expired = ExpiryPhase(run); !expired) return LeaveInPlace(std::move(expired));
  // One wait group counts the workers of both write phases.
  auto wg = std::make_shared<WaitGroup>();
  RevocationNotes notes;
  crowdstrike::PagingOutcome walk;
  if (auto updated = UpdatePhase(run, wg, notes, walk); !updated.status) return updated;
  // What phase 4 will delete is known from here on, before phase 3 writes anything.
  RevocationPlan plan = PlanRevocation(notes, ctx.feed, walk.complete);
  ctx.log.Debug(fmt::format("revocation: {} of {} owned indicators seen in the tenant to delete",
                            plan.KnownDeletes(), plan.owned_seen));
  if (!plan.walk_complete) {
    ctx.log.Warn("the update phase did not see the whole tenant: every revoked entry is searched");
  }
  if (auto inserted = InsertPhase(run, wg, plan.walk_complete ? nullptr : &plan.query_entries);
      !inserted) {
    return {std::move(inserted)};
  }
  const auto braked = DeletionBrake(
      ctx.settings.max_delete_percent,
      {plan.KnownDeletes(), plan.owned_seen, static_cast<std::int64_t>(plan.query_entries.size())});
  if (braked) {
    // Every other phase has run; the run still ends as failed so that somebody looks.
    ctx.log.Error(*braked);
    return {Fail(*braked)};
  }
  ctx.record.BeginPhase(4, "revocation", ctx.clock.Now());
  if (auto revoked = RunRevocation(run.Deletes(), ctx.settings.search_bulk_size, plan); !revoked) {
    return LeaveInPlace(std::move(revoked));
  }
  return {};
}

}  // namespace

Status LoadRunFeed(Context& ctx, FeedFile& file) {
  ctx.record.BeginPhase(0, "load", ctx.clock.Now());
  FeedLineTally tally;
  Status loaded = LoadFeed(file, ctx.feed, ctx.settings, ctx.log, &tally, &ctx.refusals);
  ctx.record.Add(outcome::kFeedLinesRead, tally.read);
  ctx.record.Add(outcome::kFeedLinesInvalid, tally.invalid);
  ctx.record.Add(outcome::kFeedLinesStored, static_cast<std::int64_t>(ctx.feed.Len()));
  return loaded;
}

Status ProcessFeed(Context& ctx, const std::string& filename) {
  return ProcessFeed(ctx, filename, FalconClients(ctx));
}

Status ProcessFeed(Context& ctx, const std::string& filename, const ClientFactories& clients) {
  auto file = FeedFile::Open(filename);
  if (!file) return FailWrap("open file: %w", file.error());
  PhaseResult result = Synchronise(ctx, *file, clients);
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
