// The revocation phase, planned from what the update phase's walk saw.
//
// The update phase pages through every indicator of the tenant anyway. While it does,
// RevocationNotes keeps each tagged indicator that meets a revoked feed entry in the store:
// exactly the indicators a query by source tag, value and type would find for that entry. Once
// the walk is over, PlanRevocation keeps the notes whose entry is still in the store, revoked,
// and of the same type, and RunRevocation deletes them by id in batches, without a query. Only
// when the walk could not see the whole tenant does the phase also query every revoked entry
// one by one, to find what the walk missed.
//
// Everything here runs on the run's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "crowdstrike/ioc_store.h"
#include "crowdstrike/model.h"
#include "sync/delete_callback.h"

namespace zf::sync {

class RevocationNotes {
 public:
  // A tagged row of the walk (counted).
  void OwnedRow() { ++owned_seen_; }
  // A tagged row that met a revoked entry of the store.
  void MetRevokedEntry(const crowdstrike::Resource& row) {
    met_.push_back({row.id, row.indicator.value, row.indicator.type});
  }

  struct Met {
    std::string id;
    std::string value;
    std::string type;
  };
  std::int64_t owned_seen() const { return owned_seen_; }
  const std::vector<Met>& met() const { return met_; }

 private:
  std::int64_t owned_seen_ = 0;
  std::vector<Met> met_;
};

// What the revocation phase is about to do; complete before it deletes anything.
struct RevocationPlan {
  // Tagged indicators the update phase's walk saw.
  std::int64_t owned_seen = 0;
  // Whether that walk reached the end of the tenant's listing.
  bool walk_complete = true;
  // The tagged indicators to delete by id, in the walk's order.
  std::vector<std::string> ids;
  // Only when the walk was incomplete: every revoked entry of the store, each queried after
  // the ids are deleted (so a query finds only what the walk missed).
  std::vector<RevokedEntry> query_entries;

  // How many tagged indicators the phase will delete at least (exactly, when the walk was
  // complete).
  std::int64_t KnownDeletes() const { return static_cast<std::int64_t>(ids.size()); }
};

// Turns the notes into the plan. `store` is the feed store at the end of the update phase.
RevocationPlan PlanRevocation(const RevocationNotes& notes, const crowdstrike::IocStore& store,
                              bool walk_complete);

// The revocation phase: its start line, deletes of plan.ids in batches of `search_bulk_size`
// (at least 1) under the prefix "d99_", then (incomplete walk only) one query per
// entry of plan.query_entries with its tagged rows deleted, and its end line with d99__success.
// Returns the first query error; failed deletes are counted and logged, and the phase goes on.
Status RunRevocation(const DeleteDeps& deps, std::int64_t search_bulk_size,
                     const RevocationPlan& plan);

}  // namespace zf::sync
