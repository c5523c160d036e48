// Which rows a delete may name, and how the update phase's notes become the revocation plan.
#include "sync/revocation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync/delete_callback.h"

namespace zf::sync {
namespace {

using ::testing::ElementsAre;

crowdstrike::Resource Row(std::string id, std::string type, std::string value,
                          std::string source = std::string(kSourceTag)) {
  crowdstrike::Resource row;
  row.id = std::move(id);
  row.indicator.type = std::move(type);
  row.indicator.value = std::move(value);
  row.indicator.source = std::move(source);
  return row;
}

TEST(DeleteGuard, OnlyTaggedRowsOfTheRevokedEntry) {
  const RevokedEntry entry{"Evil.com", "domain"};
  struct Case {
    const char* name;
    crowdstrike::Resource row;
    bool any_owned;  // OwnsRow(row, nullptr)
    bool of_entry;   // OwnsRow(row, &entry)
  };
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

TEST(DeleteGuard, ValuesCompareLowerCasedBeyondAscii) {
  EXPECT_TRUE(IsEntrysIndicator("ÉVIL.example", "domain", {"évil.example", "domain"}));
  EXPECT_FALSE(IsEntrysIndicator("evil.example", "domain", {"évil.example", "domain"}));
}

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
  for (int i = 0; i < 7; ++i) notes.OwnedRow();
  notes.MetRevokedEntry(Row("first-copy", "domain", "revoked.example"));
  notes.MetRevokedEntry(Row("other-type", "all_subdomains", "revoked.example"));
  notes.MetRevokedEntry(Row("second-copy", "domain", "REVOKED.example"));
  notes.MetRevokedEntry(Row("hash", "sha256", "AA"));
  notes.MetRevokedEntry(Row("entry-left-store", "domain", "gone.example"));
  notes.MetRevokedEntry(Row("not-revoked", "domain", "kept.example"));

  RevocationPlan plan = PlanRevocation(notes, store, true);
  EXPECT_THAT(plan.ids, ElementsAre("first-copy", "second-copy", "hash"));
  EXPECT_EQ(plan.KnownDeletes(), 3);
  EXPECT_EQ(plan.ownedSeen, 7);
  EXPECT_TRUE(plan.walkComplete);
  EXPECT_TRUE(plan.queryEntries.empty());

  EXPECT_FALSE(PlanRevocation(notes, store, false).walkComplete);
  EXPECT_TRUE(PlanRevocation(RevocationNotes{}, store, true).ids.empty());
}

}  // namespace
}  // namespace zf::sync
