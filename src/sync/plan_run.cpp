/*
 * Rehearses the four phases of a synchronisation run against the tenant and records what each
 * would change, without writing to the tenant. PlanFeed opens the plan file and the feed file,
 * PlanPhases loads the feed and runs the phases in order, and Commit publishes the plan only if
 * they all succeeded. The phases depend on each other through PlanState and the feed store: phase
 * 1's ids are skipped in phase 2, phase 2 takes matched entries out of the store so that phase 3
 * finds only new ones, and its notes drive phase 4.
 */
#include "sync/plan_run.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/deletion_brake.h"
#include "sync/feed_file.h"
#include "sync/plan.h"
#include "sync/process_data.h"
#include "sync/query_filter.h"
#include "sync/revocation.h"

namespace zf::sync {
namespace {

struct PlanState {
  Plan plan;
  // The plan run's client for queries.
  std::shared_ptr<IocQueries> queries;
  // Phase 1's deletes: the run would no longer meet them in phase 2.
  std::unordered_set<std::string> expired_ids;
  // What the walk saw for the revocation phase, as the update phase notes it.
  RevocationNotes notes;
  // Filled by phase 2. Its complete flag decides whether phase 3 counts revoked entries for
  // searching and is passed on to the revocation plan.
  crowdstrike::PagingOutcome walk;
  // Revoked entries the revocation phase would search one by one (incomplete walk only).
  std::int64_t searched_entries = 0;
};

// Phase 1's deletes: the tagged rows of the expired query.
Status PlanExpired(Context& ctx, PlanState& state) {
  ctx.record.BeginPhase(1, "expiry", ctx.clock.Now());
  auto paged = state.queries->GetDetailsBatchPaging(
      ExpiredFilter(), ctx.settings.search_bulk_size, "expired_",
      [&state](const std::vector<crowdstrike::Resource>& page, std::string_view) -> Status {
        for (const auto& row : page) {
          // The tag is checked on the row itself as well as in the filter, so a row of another
          // source is never planned as a delete.
          if (row.indicator.source != kSourceTag) continue;
          state.plan.Add(kPlanDelete, 1, row.id, row.indicator.type, row.indicator.value,
                         "expired");
          state.expired_ids.insert(row.id);
        }
        return {};
      },
      nullptr);
  if (!paged) return paged;
  ctx.log.Info(fmt::format("plan: phase 1 would delete {} expired Zorvik IOCs",
                           state.plan.Count(1, kPlanDelete)));
  return {};
}

// Phase 2's walk, deciding each row as the update phase's page callback does: another
// source's row drops the feed entry, an owned row of a revoked entry is kept for phase 4, any
// other owned row becomes an update.
Status PlanPage(Context& ctx, PlanState& state, const std::vector<crowdstrike::Resource>& page,
                std::string_view metric_prefix) {
  std::int64_t other_sources = 0;
  std::int64_t updated = 0;
  for (const auto& ioc : page) {
    // Skipped before the owned count and the feed lookup, because a real run would have deleted
    // the row already. If the feed still lists its value, the entry stays in the store and phase 3
    // plans it as an insert: one delete and one insert for the same value.
    if (state.expired_ids.contains(ioc.id)) continue;
    const bool owned = ioc.indicator.source == kSourceTag;
    if (owned) state.notes.OwnedRow();
    const crowdstrike::IOCModel* entry = ctx.feed.Find(ioc.indicator.value);
    if (entry == nullptr) continue;
    if (!owned) {
      // RemoveFound takes no argument and acts on the entry the Find above met, so no other lookup
      // may come between them. With the entry gone, phase 3 does not insert a value that another
      // source holds.
      ctx.feed.RemoveFound();
      ++other_sources;
      continue;
    }
    // The revoked entry stays in the store, because PlanRevocation looks it up again after the
    // walk. A later row of another source can still remove it, which cancels the delete.
    if (entry->instruction_feeder == crowdstrike::kRevoke) {
      state.notes.MetRevokedEntry(ioc);
      continue;
    }
    // Add reads through entry, so it has to come before RemoveFound takes that entry out of the
    // store. A second row with the same value then finds nothing and is not planned again.
    state.plan.Add(kPlanUpdate, 2, ioc.id, entry->type, entry->value, "in the feed");
    ctx.feed.RemoveFound();
    ++updated;
  }
  // With the prefix "updates_" this becomes updates_otherSources, the name PlanUpdates reads for
  // its log line.
  ctx.metrics.Add(fmt::format("{}otherSources", metric_prefix), other_sources);
  ctx.metrics.Add(fmt::format("{}updatedIocs", metric_prefix), updated);
  return {};
}

Status PlanUpdates(Context& ctx, PlanState& state) {
  ctx.record.BeginPhase(2, "update", ctx.clock.Now());
  auto paged = state.queries->GetDetailsBatchPaging(
      "", ctx.settings.search_bulk_size, "updates_",
      [&ctx, &state](const std::vector<crowdstrike::Resource>& page, std::string_view prefix) {
        return PlanPage(ctx, state, page, prefix);
      },
      &state.walk);
  if (!paged) return paged;
  ctx.log.Info(fmt::format(
      "plan: phase 2 would update {} existing Zorvik IOCs; {} feed entries are held by other "
      "sources and would be neither updated nor inserted",
      state.plan.Count(2, kPlanUpdate), ctx.metrics.GetInt("updates_otherSources")));
  return {};
}

void PlanInserts(Context& ctx, PlanState& state) {
  ctx.record.BeginPhase(3, "insert", ctx.clock.Now());
  ctx.feed.IterateInPlace([&](const crowdstrike::IOCModel& entry) {
    if (entry.instruction_feeder == crowdstrike::kRevoke) {
      // After a complete walk the notes already cover the revoked entries. Otherwise each one left
      // in the store would cost a query of its own, and the count goes to the deletion brake and
      // the phase 4 log.
      if (!state.walk.complete) ++state.searched_entries;
      return;
    }
    state.plan.Add(kPlanInsert, 3, "", entry.type, entry.value, "new in the feed");
  });
  std::string per_type;
  // Counts of 2 for domain and 5 for ipv4 give "domain 2, ipv4 5", which the log line puts in
  // brackets; with no inserts the brackets are left out.
  for (const auto& [type, count] : state.plan.InsertsPerType()) {
    per_type += fmt::format("{}{} {}", per_type.empty() ? "" : ", ", type, count);
  }
  ctx.log.Info(fmt::format("plan: phase 3 would insert {} new IOCs{}",
                           state.plan.Count(3, kPlanInsert),
                           per_type.empty() ? "" : " (" + per_type + ")"));
}

// Phase 4's deletes: what the revocation phase would delete by id, unless the deletion brake
// would stop it.
void PlanRevocations(Context& ctx, PlanState& state) {
  ctx.record.BeginPhase(4, "revocation", ctx.clock.Now());
  // Has to follow PlanInserts, which fills searched_entries. The real run works this out before
  // its inserts; the result is the same here because PlanInserts only reads the entries.
  const RevocationPlan revocation = PlanRevocation(state.notes, ctx.feed, state.walk.complete);
  const auto braked =
      DeletionBrake(ctx.settings.max_delete_percent,
                    {revocation.KnownDeletes(), revocation.owned_seen, state.searched_entries});
  if (braked) {
    ctx.log.Info(fmt::format("plan: phase 4 would delete nothing: {}", *braked));
    return;
  }
  // Finds the type and value for each planned id, since the revocation plan carries ids alone. The
  // keys and pointers refer into the notes, which must not change while the map is in use.
  std::unordered_map<std::string_view, const RevocationNotes::Met*> met;
  for (const auto& m : state.notes.met()) met.emplace(m.id, &m);
  for (const auto& id : revocation.ids) {
    const auto it = met.find(id);
    const std::string_view type = it == met.end() ? "" : std::string_view(it->second->type);
    const std::string_view value = it == met.end() ? "" : std::string_view(it->second->value);
    state.plan.Add(kPlanDelete, 4, id, type, value, "revoked by the feed");
  }
  std::string searched;
  if (state.searched_entries > 0) {
    searched = fmt::format(
        ", and would search {} revoked entries one by one (the walk did not see the whole tenant)",
        state.searched_entries);
  }
  ctx.log.Info(fmt::format(
      "plan: phase 4 would delete {} revoked Zorvik IOCs of {} owned IOCs seen in the tenant{}",
      state.plan.Count(4, kPlanDelete), revocation.owned_seen, searched));
}

// leave_in_place is set after a client or query failure and keeps the feed file on disk. A failed
// load leaves it false, so a downloaded file is still removed.
struct PlanOutcome {
  Status status;
  bool leave_in_place = false;
};

PlanOutcome PlanPhases(Context& ctx, FeedFile& file, const QueriesFactory& new_queries,
                       PlanState& state) {
  if (auto loaded = LoadRunFeed(ctx, file); !loaded) return {std::move(loaded)};
  auto client = new_queries();
  if (!client) return {FailWrap("error creating crowdstrike client %w", client.error()), true};
  state.queries = std::move(*client);
  if (auto expired = PlanExpired(ctx, state); !expired) return {std::move(expired), true};
  if (auto updates = PlanUpdates(ctx, state); !updates) return {std::move(updates), true};
  PlanInserts(ctx, state);
  PlanRevocations(ctx, state);
  return {};
}

}  // namespace

Status PlanFeed(Context& ctx, const std::string& filename) {
  // The temporary returned by FalconClients lives until the inner call returns, so passing its
  // maker by reference is sound.
  return PlanFeed(ctx, filename, FalconClients(ctx).new_queries);
}

Status PlanFeed(Context& ctx, const std::string& filename, const QueriesFactory& new_queries) {
  PlanState state;
  if (!ctx.settings.plan_file.empty()) {
    // An unwritable plan path ends the run here, before the feed file is opened or the tenant
    // queried.
    if (auto opened = state.plan.OpenFile(ctx.settings.plan_file); !opened) return opened;
  }
  auto file = FeedFile::Open(filename);
  if (!file) return FailWrap("open file: %w", file.error());
  PlanOutcome outcome = PlanPhases(ctx, *file, new_queries, state);
  // Reached after failed phases too, so the last phase begun gets an end time.
  ctx.record.EndPhase(ctx.clock.Now());
  if (outcome.leave_in_place) {
    (void)file->Close();
  } else if (file->Close() && ctx.settings.file.empty()) {
    std::remove(filename.c_str());
  }
  // Returning without Commit lets the destructor of state remove the temporary file, and a plan
  // file from an earlier run stays as it was.
  if (!outcome.status) return outcome.status;
  return state.plan.Commit();
}

}  // namespace zf::sync
