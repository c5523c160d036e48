// Which rows a delete may name, how the update phase's notes become the revocation plan, and
// how the phase carries the plan out.
#include "sync/revocation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_tenant.h"
#include "support/log_capture.h"
#include "sync/delete_callback.h"
#include "sync/query_filter.h"

namespace zf::sync {
namespace {

using ::testing::ElementsAre;
using zf::testing::Row;


// Each row is judged twice. With a null entry only the source tag decides; with an entry the type
// and the whole value must match too. The second answer can therefore be true only where the first
// is.
TEST(DeleteGuard, OnlyTaggedRowsOfTheRevokedEntry) {
  // The entry itself is in mixed case, so a row such as evil.com matches only if both sides are
  // folded, not just the row.
  const RevokedEntry entry{"Evil.com", "domain"};
  struct Case {
    const char* name;
    crowdstrike::Resource row;
    bool any_owned;  // OwnsRow(row, nullptr)
    bool of_entry;   // OwnsRow(row, &entry)
  };
  // Type and value ignore letter case, but the source tag is compared exactly and in full. The
  // value notevil.com contains evil.com and still does not match, so a substring hit from a tenant
  // query is not enough to delete a row.
  const Case cases[] = {
      {"the entry's own indicator", Row("a", "domain", "evil.com"), true, true},
      {"value in other letter case", Row("b", "domain", "EVIL.COM"), true, true},
      {"type in capitals", Row("c", "DOMAIN", "evil.com"), true, true},
      {"a longer value containing it", Row("d", "domain", "notevil.com"), true, false},
      {"a shorter value", Row("e", "domain", "evil.co"), true, false},
      {"another type", Row("f", "all_subdomains", "evil.com"), true, false},
      {"another source", Row("g", "domain", "evil.com", "OtherVendor"), false, false},
      {"the tag in other letter case", Row("h", "domain", "evil.com", "zorvik_csfalconapiv1"),
       false, false},
      {"the tag as a prefix", Row("i", "domain", "evil.com", "Zorvik_CSFALCONAPIV1x"), false,
       false},
      {"no source", Row("j", "domain", "evil.com", ""), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OwnsRow(c.row, nullptr), c.any_owned);
    EXPECT_EQ(OwnsRow(c.row, &entry), c.of_entry);
  }
}

// Folding ASCII letters alone would leave É and é different and fail the first check. The second
// check shows that folding changes case only: an accented letter never equals the plain one.
TEST(DeleteGuard, ValuesCompareLowerCasedBeyondAscii) {
  EXPECT_TRUE(IsEntrysIndicator("ÉVIL.example", "domain", {"évil.example", "domain"}));
  EXPECT_FALSE(IsEntrysIndicator("evil.example", "domain", {"évil.example", "domain"}));
}

// The instruction_feeder value is what makes an entry a revoked one; without it the same type and
// value are an ordinary feed entry.
crowdstrike::IOCModel Entry(std::string type, std::string value, bool revoked) {
  crowdstrike::IOCModel entry;
  entry.type = std::move(type);
  entry.value = std::move(value);
  entry.source = std::string(kSourceTag);
  if (revoked) entry.instruction_feeder = std::string(crowdstrike::kRevoke);
  return entry;
}

TEST(RevocationPlan, KeepsNotesWhoseRevokedEntryIsStillInTheStore) {
  crowdstrike::IocStore store;
  store.Add(Entry("domain", "Revoked.example", true));
  store.Add(Entry("SHA256", "aa", true));
  store.Add(Entry("domain", "kept.example", false));

  RevocationNotes notes;
  // Owned rows are tallied apart from the notes. Seven calls against six notes show that
  // owned_seen does not come from the number of rows noted.
  for (int i = 0; i < 7; ++i) notes.OwnedRow();
  // Each note is looked up in the store again by type and value. Both copies of revoked.example
  // keep their own id, and sha256/AA finds SHA256/aa. The other three drop out: all_subdomains has
  // no such entry, gone.example is not stored, and kept.example is stored but not revoked.
  notes.MetRevokedEntry(Row("first-copy", "domain", "revoked.example"));
  notes.MetRevokedEntry(Row("other-type", "all_subdomains", "revoked.example"));
  notes.MetRevokedEntry(Row("second-copy", "domain", "REVOKED.example"));
  notes.MetRevokedEntry(Row("hash", "sha256", "AA"));
  notes.MetRevokedEntry(Row("entry-left-store", "domain", "gone.example"));
  notes.MetRevokedEntry(Row("not-revoked", "domain", "kept.example"));

  // The last argument says whether the walk saw the whole tenant. When it did, the noted ids are
  // enough and no entry has to be searched.
  RevocationPlan plan = PlanRevocation(notes, store, true);
  EXPECT_THAT(plan.ids, ElementsAre("first-copy", "second-copy", "hash"));
  EXPECT_EQ(plan.KnownDeletes(), 3);
  EXPECT_EQ(plan.owned_seen, 7);
  EXPECT_TRUE(plan.walk_complete);
  EXPECT_TRUE(plan.query_entries.empty());

  EXPECT_FALSE(PlanRevocation(notes, store, false).walk_complete);
  EXPECT_TRUE(PlanRevocation(RevocationNotes{}, store, true).ids.empty());
}

// The known ids go in batches of the page size (at least one), then each entry to search is
// queried and its tagged rows deleted; a failing search ends the phase with its error.
TEST(RunRevocation, DeletesKnownIdsInBatchesThenSearchesEachEntry) {
  struct Case {
    std::string name;
    std::int64_t page_size;
    std::vector<std::string> ids;
    std::vector<RevokedEntry> search;
    bool search_fails;
    std::vector<std::string> want_calls;
    std::int64_t want_success;
  };
  // The page size is part of the recorded call, so this text fits only the cases that run with a
  // page size of 2.
  const std::string search_a = "page d99_ 2 " + RevokedFilter("a.example", "domain");
  // Five ids with a page size of 2 make three deletes of 2, 2 and 1. In the failing case the fake
  // still hands over its page before the error, so s1 is deleted and counted, while b.example is
  // never queried.
  const std::vector<Case> cases = {
      {"batches of the page size",
       2,
       {"i1", "i2", "i3", "i4", "i5"},
       {},
       false,
       {"delete d99_ i1,i2", "delete d99_ i3,i4", "delete d99_ i5"},
       5},
      {"a page size below one deletes one by one",
       0,
       {"i1", "i2"},
       {},
       false,
       {"delete d99_ i1", "delete d99_ i2"},
       2},
      {"known ids first, then the search",
       2,
       {"i1"},
       {{"a.example", "domain"}},
       false,
       {"delete d99_ i1", search_a, "delete d99_ s1"},
       2},
      {"a failing search",
       2,
       {},
       {{"a.example", "domain"}, {"b.example", "domain"}},
       true,
       {search_a, "delete d99_ s1"},
       1},
      {"nothing to do", 2, {}, {}, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zf::testing::TestLogger log;
    zf::testing::FakeTenant tenant;
    const std::string filter = RevokedFilter("a.example", "domain");
    // Both rows come back from the search and both carry the tag, but s2 holds another value. It
    // must not show up in any delete call, which proves that returned rows are checked again
    // before their ids are used.
    tenant.pages[filter] = {{zf::testing::Row("s1", "domain", "a.example"),
                             zf::testing::Row("s2", "domain", "b.example")}};
    if (c.search_fails) tenant.paging_failures[filter] = "search failed";
    auto client = tenant.Factory()();
    ASSERT_TRUE(client);
    crowdstrike::Metric metrics;
    std::unordered_set<std::string> skipped;
    RevocationPlan plan;
    plan.ids = c.ids;
    plan.query_entries = c.search;
    const Status status =
        RunRevocation({**client, metrics, log.logger, skipped}, c.page_size, plan);
    EXPECT_EQ(status.has_value(), !c.search_fails);
    EXPECT_THAT(tenant.Calls(), ::testing::ElementsAreArray(c.want_calls));
    EXPECT_EQ(metrics.GetInt("d99__success"), c.want_success);
    // The closing log line appears only when the phase succeeds, and its number must equal the
    // success counter. With nothing to do it is still logged, with 0; after a failed search it is
    // absent although one row was deleted.
    const bool finished = log.captured->Contains(fmt::format(
        "finished deletion of {} specially marked Zorvik IOCs on Crowdstrike", c.want_success));
    EXPECT_EQ(finished, !c.search_fails);
  }
}

}  // namespace
}  // namespace zf::sync
