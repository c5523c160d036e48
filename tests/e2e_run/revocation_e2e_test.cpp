// Revocation from what the update phase saw, and deletes that only ever name the program's own
// indicators, end to end against falcon-sim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_fixture.h"

namespace zf::e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class RevocationE2E : public RunE2E {
 protected:
  std::set<std::string> TenantIds() const {
    std::set<std::string> ids;
    for (const auto& ioc : falcon.Tenant()) ids.insert(ioc["id"].get<std::string>());
    return ids;
  }
  // The ids of every delete request, one list per request.
  std::vector<std::vector<std::string>> DeleteRequests() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& entry : falcon.RequestLog("delete")) {
      out.push_back(entry["params"]["ids"].get<std::vector<std::string>>());
    }
    return out;
  }
  // Makes the update phase's second page come back empty without a cursor while the total
  // says more is there: the walk stops and has not seen the whole tenant. Query 1 is the
  // expiry phase's, 2 the update phase's first page.
  void BreakUpdateWalkAfterFirstPage() {
    falcon.AddFault(
        {{"endpoint", "query"},
         {"requests", {3}},
         {"raw_body",
          R"({"errors":[],"meta":{"pagination":{"limit":2,"total":100,"after":""}},"resources":[]})"}});
  }
  int CountLogged(const RunOutcome& run, const std::string& prefix) const {
    return static_cast<int>(std::count_if(run.entries.begin(), run.entries.end(),
                                          [&](const auto& e) { return e.starts_with(prefix); }));
  }
};

// Each case of what a per-entry search by tag, value and type found, and what it left.
json EquivalenceTenant() {
  return json::array({
      TenantIndicator("multi-1", "domain", "multi.example"),
      TenantIndicator("other-first", "domain", "first.example", "OtherVendor"),
      TenantIndicator("multi-2", "domain", "MULTI.example"),
      TenantIndicator("owned-first", "domain", "first.example"),
      TenantIndicator("owned-later", "domain", "later.example"),
      TenantIndicator("other-later", "domain", "later.example", "OtherVendor"),
      TenantIndicator("typed", "all_subdomains", "typed.example"),
      TenantIndicator("upper-type", "domain", "upper.example"),
      TenantIndicator("kept", "domain", "kept.example"),
  });
}

std::string EquivalenceFeed() {
  auto revoke = json{{"instructionFeeder", "REVOKE"}};
  return FeedLine("domain", "Multi.example", revoke) + FeedLine("domain", "first.example", revoke) +
         FeedLine("domain", "later.example", revoke) + FeedLine("domain", "typed.example", revoke) +
         FeedLine("DOMAIN", "Upper.example", revoke) +
         FeedLine("domain", "absent.example", revoke) + FeedLine("domain", "kept.example");
}

// What the per-entry searches leave: every tagged copy of a revoked entry that phase 2 did not
// drop for another source, of the same type, is gone.
const std::set<std::string> kEquivalentTenantAfter = {"other-first", "owned-first", "owned-later",
                                                      "other-later", "typed",       "kept"};

TEST_F(RevocationE2E, DeletesWhatTheUpdateWalkSawWithoutQueries) {
  for (const char* bulk : {"1900", "2"}) {
    SCOPED_TRACE(bulk);
    falcon.Reset();
    zorvik.Reset();
    std::filesystem::remove(Path("zorvik.log"));
    ini["crowdstrike"]["SearchBulkSize"] = bulk;
    falcon.LoadTenant(EquivalenceTenant());
    zorvik.SetFeedContent(EquivalenceFeed());

    auto run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.log;
    EXPECT_EQ(TenantIds(), kEquivalentTenantAfter);
    EXPECT_TRUE(
        run.Logged("info\tfinished deletion of 3 specially marked Zorvik IOCs on Crowdstrike"));
    EXPECT_EQ(Report()["metrics"]["d99__success"], 3);
    // No search per revoked entry: the expiry phase's query and the update phase's walk only.
    for (const auto& filter : QueryFilters()) {
      EXPECT_THAT(filter, ::testing::Not(HasSubstr("value:"))) << filter;
    }
    // The noted ids in batches of SearchBulkSize, in the walk's order.
    if (std::string(bulk) == "2") {
      EXPECT_THAT(DeleteRequests(),
                  ElementsAre(ElementsAre("multi-1", "multi-2"), ElementsAre("upper-type")));
    } else {
      EXPECT_THAT(DeleteRequests(), ElementsAre(ElementsAre("multi-1", "multi-2", "upper-type")));
    }
    EXPECT_EQ(CountLogged(run, "debug\tdeleting "), std::string(bulk) == "2" ? 3 : 2)
        << "the expiry phase's empty page, then one line per batch";
  }
}

TEST_F(RevocationE2E, AnIncompleteUpdateWalkFallsBackToOneSearchPerRevokedEntry) {
  ini["crowdstrike"]["SearchBulkSize"] = "2";
  falcon.LoadTenant(json::array({
      TenantIndicator("seen", "domain", "seen.example"),
      TenantIndicator("bystander", "domain", "bystander.example"),
      TenantIndicator("unseen", "domain", "unseen.example"),
      TenantIndicator("unseen-other", "domain", "foreign.example", "OtherVendor"),
  }));
  auto revoke = json{{"instructionFeeder", "REVOKE"}};
  zorvik.SetFeedContent(FeedLine("domain", "seen.example", revoke) +
                        FeedLine("domain", "unseen.example", revoke) +
                        FeedLine("domain", "absent.example", revoke));
  BreakUpdateWalkAfterFirstPage();

  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;
  EXPECT_EQ(TenantIds(), (std::set<std::string>{"bystander", "unseen-other"}));
  EXPECT_TRUE(
      run.Logged("info\tfinished deletion of 2 specially marked Zorvik IOCs on Crowdstrike"));
  // The noted id goes first, in its own batch; then one search per revoked entry.
  auto deletes = DeleteRequests();
  ASSERT_FALSE(deletes.empty());
  EXPECT_THAT(deletes.front(), ElementsAre("seen"));
  EXPECT_THAT(deletes.back(), ElementsAre("unseen"));
  std::vector<std::string> searches;
  for (const auto& filter : QueryFilters()) {
    if (filter.find("value:") != std::string::npos) searches.push_back(filter);
  }
  EXPECT_THAT(searches,
              UnorderedElementsAre(
                  R"(source:"Zorvik_CSFALCONAPIV1"+value:"seen.example"+type:"domain")",
                  R"(source:"Zorvik_CSFALCONAPIV1"+value:"unseen.example"+type:"domain")",
                  R"(source:"Zorvik_CSFALCONAPIV1"+value:"absent.example"+type:"domain")"));
}

// A service whose source and value filters match parts of the text: every delete still names
// only the program's own indicators, and for a revocation only the revoked one.
TEST_F(RevocationE2E, PartialMatchingFiltersNeverDeleteWhatTheProgramDoesNotOwn) {
  falcon.Configure({{"partial_match", true}});
  ini["crowdstrike"]["SearchBulkSize"] = "2";
  const json expired = {{"expiration", "2001-01-01T00:00:00Z"}};
  falcon.LoadTenant(json::array({
      TenantIndicator("own-expired", "domain", "old.example", kTag, expired),
      TenantIndicator("lookalike-expired", "domain", "old2.example", "Zorvik_CSFALCONAPIV1_old",
                      expired),
      TenantIndicator("page-filler", "domain", "filler.example"),
      TenantIndicator("evil", "domain", "evil.com"),
      TenantIndicator("notevil", "domain", "notevil.com"),
      TenantIndicator("evil-other", "domain", "evil.com.other", "OtherVendor"),
  }));
  auto revoke = json{{"instructionFeeder", "REVOKE"}};
  zorvik.SetFeedContent(FeedLine("domain", "evil.com", revoke));
  BreakUpdateWalkAfterFirstPage();  // phase 4 has to search, and meets the partial matches

  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;
  EXPECT_EQ(TenantIds(),
            (std::set<std::string>{"lookalike-expired", "page-filler", "notevil", "evil-other"}));
  auto metrics = Report()["metrics"];
  EXPECT_EQ(metrics["expired__success"], 1);
  EXPECT_EQ(metrics["expired__skipped"], 1);
  EXPECT_EQ(metrics["d99__success"], 1);
  EXPECT_EQ(metrics["d99__skipped"], 1) << "notevil.com (the other source is not asked for)";
  for (const auto& ids : DeleteRequests()) {
    for (const auto& id : ids)
      EXPECT_THAT((std::vector<std::string>{"own-expired", "evil"}), Contains(id));
  }
  EXPECT_EQ(CountLogged(run, "warn\tnot deleting an indicator"), 2);
  EXPECT_TRUE(std::any_of(run.entries.begin(), run.entries.end(), [](const auto& e) {
    return e.starts_with("warn\tnot deleting an indicator") &&
           e.find(R"("id": "notevil")") != std::string::npos &&
           e.find(R"("value": "notevil.com")") != std::string::npos &&
           e.find(R"("source": "Zorvik_CSFALCONAPIV1")") != std::string::npos;
  })) << run.log;

  // Clean-up mode against the same service.
  falcon.ClearRequestLog();
  ini["modes"]["cleanUp"] = "true";
  std::filesystem::remove(Path("zorvik.log"));
  auto cleanup = Run();
  ASSERT_EQ(cleanup.exit_code, 0) << cleanup.log;
  EXPECT_EQ(TenantIds(), (std::set<std::string>{"lookalike-expired", "evil-other"}));
  EXPECT_EQ(CountLogged(cleanup, "warn\tnot deleting an indicator"), 1);
}

}  // namespace
}  // namespace zf::e2e
