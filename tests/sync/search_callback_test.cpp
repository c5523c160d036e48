// The update phase's page callback over a fake page: what becomes an update, what leaves the
// feed store, what is refused, noted for the revocation phase and counted.
#include "sync/search_callback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_tenant.h"
#include "support/log_capture.h"

namespace zf::sync {
namespace {

using ::testing::ElementsAreArray;
using testing::Row;

// Every entry is a domain, so the rows in the cases below differ from the feed by value, source or
// revocation and, in one case, by a url type.
crowdstrike::IOCModel Entry(std::string value, bool revoke = false) {
  crowdstrike::IOCModel entry;
  entry.type = "domain";
  entry.value = std::move(value);
  entry.source = std::string(kSourceTag);
  entry.action = "detect";
  if (revoke) entry.instruction_feeder = std::string(crowdstrike::kRevoke);
  return entry;
}

// The callback takes entries out of the store, so every case builds its own store, notes, queue
// and counters; sharing them would make the results depend on the order of the cases.
TEST(SearchCallback, DecidesEachRowOfThePage) {
  struct Case {
    std::string name;
    std::vector<crowdstrike::Resource> page;
    std::vector<std::string> want_updates;  // "<value>#<id>", in page order; none: no batch
    std::vector<std::string> want_left;     // the store's values afterwards, sorted
    std::int64_t want_other_sources;
    std::int64_t want_owned_seen;
    std::vector<std::string> want_met;  // ids noted for the revocation phase
  };
  // Kept in sorted order, because the remaining values are sorted before they are compared.
  const std::vector<std::string> all = {"evil.example", "held.example", "revoked.example"};
  // In the whole-page case three owned rows give two updates and one note, so owned_seen is 3 and
  // only revoked.example stays. It has to stay because the revocation plan looks its notes up in
  // the store. An entry that was updated or is held by another source leaves, so it is not
  // inserted later. A foreign row outside the feed, such as t5, raises no counter at all.
  const std::vector<Case> cases = {
      {"an owned row of a feed entry becomes an update, matched lower-cased",
       {Row("t1", "domain", "EVIL.example")},
       {"evil.example#t1"},
       {"held.example", "revoked.example"},
       0,
       1,
       {}},
      {"another source's row takes the entry out of the run",
       {Row("t2", "domain", "held.example", "Other")},
       {},
       {"evil.example", "revoked.example"},
       1,
       0,
       {}},
      {"an owned row of a revoked entry is noted and the entry stays",
       {Row("t3", "domain", "revoked.example")},
       {},
       all,
       0,
       1,
       {"t3"}},
      {"rows outside the feed are only counted when owned",
       {Row("t4", "domain", "elsewhere.example"), Row("t5", "url", "x.example", "Other")},
       {},
       all,
       0,
       1,
       {}},
      {"a source that differs only in case is another source",
       {Row("t6", "domain", "evil.example", "zorvik_csfalconapiv1")},
       {},
       {"held.example", "revoked.example"},
       1,
       0,
       {}},
      {"a whole page: one batch of its updates",
       {Row("t1", "domain", "evil.example"), Row("t2", "domain", "held.example"),
        Row("t3", "domain", "revoked.example")},
       {"evil.example#t1", "held.example#t2"},
       {"revoked.example"},
       0,
       3,
       {"t3"}},
      {"an empty page", {}, {}, all, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zf::testing::TestLogger log;
    crowdstrike::IocStore feed;
    feed.Add(Entry("evil.example"));
    feed.Add(Entry("held.example"));
    feed.Add(Entry("revoked.example", true));
    RevocationNotes notes;
    BatchPool spent(4);
    // The callback runs on this thread with nobody popping, so the queue needs room for whatever
    // it pushes; a page gives one batch at most.
    BatchQueue batches(4);
    crowdstrike::Metric metrics;
    outcome::Refusals refusals(log.clock);
    const SearchDeps deps{feed, notes, spent, batches, metrics, refusals, log.logger, log.clock};

    ASSERT_TRUE(SearchCallback(deps, c.page, "updates_"));

    // Closing comes before the loop so that Pop reports the end once the queued batch is taken. No
    // other thread is there to close the queue.
    batches.Close();
    std::vector<std::string> updates;
    int pushed = 0;
    while (auto batch = batches.Pop()) {
      ++pushed;
      for (const auto& update : *batch) {
        // The value comes from the feed entry and the id from the tenant row: the row EVIL.example
        // with id t1 gives evil.example#t1.
        updates.push_back(update.value + "#" + update.id);
        EXPECT_EQ(update.source, kSourceTag);
      }
    }
    // A page without updates pushes nothing, not even an empty batch.
    EXPECT_EQ(pushed, c.want_updates.empty() ? 0 : 1);
    EXPECT_THAT(updates, ElementsAreArray(c.want_updates));
    std::vector<std::string> left;
    feed.Iterate([&](const crowdstrike::IOCModel& entry) { left.push_back(entry.value); });
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAreArray(c.want_left));
    EXPECT_EQ(metrics.GetInt("updates_otherSources"), c.want_other_sources);
    EXPECT_EQ(metrics.GetInt("updates_updatedIocs"),
              static_cast<std::int64_t>(c.want_updates.size()));
    const auto refused = refusals.Counts();
    // A reason that never occurred has no key in the map and at() would throw, so a missing key is
    // read as 0.
    EXPECT_EQ(refused.contains("updates_otherSources") ? refused.at("updates_otherSources") : 0,
              c.want_other_sources);
    EXPECT_EQ(notes.owned_seen(), c.want_owned_seen);
    std::vector<std::string> met;
    for (const auto& m : notes.met()) met.push_back(m.id);
    EXPECT_THAT(met, ElementsAreArray(c.want_met));
  }
}

}  // namespace
}  // namespace zf::sync
