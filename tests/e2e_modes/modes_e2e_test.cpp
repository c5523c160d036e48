// The maintenance modes (clean-up, dump, match count) of the real binary against falcon-sim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_run/run_fixture.h"

namespace zf::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ModesE2E : public RunE2E {
 protected:
  // With two indicators a page, the five tagged ones of SeedTenant span three pages of 2, 2 and 1,
  // so each mode has to walk past the first page.
  ModesE2E() { ini["crowdstrike"]["SearchBulkSize"] = "2"; }

  // Five tagged indicators and two of other sources.
  void SeedTenant() {
    // Identifiers and values share a stem, own1 with own1.example, so tests can recognise a tagged
    // indicator by the prefix "own" in either field.
    json tenant = json::array();
    for (int i = 1; i <= 5; ++i) {
      tenant.push_back(TenantIndicator("own" + std::to_string(i), "domain",
                                       "own" + std::to_string(i) + ".example"));
    }
    tenant.push_back(TenantIndicator("other1", "domain", "other1.example", "OtherVendor"));
    // This source begins with the full tag, so a mode that matched sources by prefix instead of
    // equality would wrongly pick it up.
    tenant.push_back(TenantIndicator("other2", "md5", "0123456789abcdef0123456789abcdef",
                                     "Zorvik_CSFALCONAPIV1_not"));
    falcon.LoadTenant(tenant);
  }

  // Must be called before Run. A mode stays set until the section is cleared, which matters to a
  // test that runs several modes in turn.
  void Mode(const std::string& key) { ini["modes"][key] = "true"; }

  // Keeps the order of the log, which the dump test relies on. The prefix includes the level and
  // the tab after it.
  std::vector<std::string> Entries(const RunOutcome& out, const std::string& prefix) const {
    std::vector<std::string> matching;
    for (const auto& e : out.entries) {
      if (e.starts_with(prefix)) matching.push_back(e);
    }
    return matching;
  }
};

TEST_F(ModesE2E, CleanUpDeletesEveryTaggedIndicatorPageByPage) {
  SeedTenant();
  Mode("cleanUp");
  auto out = Run();
  ASSERT_EQ(out.exit_code, 0) << out.err << out.log;
  EXPECT_TRUE(out.Logged("info\trunning in cleanUp mode"));

  std::set<std::string> left;
  for (const auto& ioc : falcon.Tenant()) left.insert(ioc["id"].get<std::string>());
  EXPECT_EQ(left, (std::set<std::string>{"other1", "other2"}));

  // Every query asks for the tagged indicators only; one delete per non-empty page, holding
  // that page's ids only.
  for (const auto& filter : QueryFilters()) EXPECT_EQ(filter, "source:\"Zorvik_CSFALCONAPIV1\"");
  // Collects identifiers across all delete requests; insert reports false for one already seen,
  // which exposes a second delete of the same indicator.
  std::set<std::string> deleted;
  auto deletes = falcon.RequestLog("delete");
  ASSERT_FALSE(deletes.empty());
  for (const auto& entry : deletes) {
    const auto& ids = entry["params"]["ids"];
    EXPECT_GE(ids.size(), 1u);
    // The upper bound is the page size set in the constructor, so identifiers of several pages
    // gathered into one request would fail here.
    EXPECT_LE(ids.size(), 2u);
    for (const auto& id : ids) {
      EXPECT_TRUE(deleted.insert(id.get<std::string>()).second) << "deleted twice: " << id;
      EXPECT_TRUE(id.get<std::string>().starts_with("own"));
    }
  }
  // Each also holds for an empty list, so this checks the wording of the entries found, not that
  // there are some.
  EXPECT_THAT(Entries(out, "debug\tdeleting "),
              ::testing::Each(HasSubstr("indicators on crowdstrike")));
}

TEST_F(ModesE2E, CleanUpWithoutTaggedIndicatorsQueriesOnceAndDeletesNothing) {
  falcon.LoadTenant(json::array({TenantIndicator("other1", "domain", "o.example", "OtherVendor")}));
  Mode("cleanUp");
  auto out = Run();
  ASSERT_EQ(out.exit_code, 0) << out.log;
  // The first page is already empty, so the walk ends after a single query.
  EXPECT_EQ(falcon.RequestLog("query").size(), 1u);
  EXPECT_THAT(falcon.RequestLog("delete"), IsEmpty());
  EXPECT_EQ(falcon.Tenant().size(), 1u);
}

TEST_F(ModesE2E, DumpLogsEachTaggedIndicatorAsJsonInPageOrder) {
  SeedTenant();
  Mode("dumpAll");
  auto out = Run();
  ASSERT_EQ(out.exit_code, 0) << out.log;
  EXPECT_TRUE(out.Logged("info\trunning in dumpAll mode"));
  auto dumped = Entries(out, "info\tAPI entry\t");
  ASSERT_EQ(dumped.size(), 5u) << out.log;
  std::vector<std::string> ids;
  for (const auto& entry : dumped) {
    // The entry is parsed twice: the log fields are JSON, and their data member is a string that
    // itself holds the indicator as JSON.
    auto fields = json::parse(entry.substr(std::string("info\tAPI entry\t").size()));
    auto data = json::parse(fields["data"].get<std::string>());
    ids.push_back(data["id"]);
    EXPECT_EQ(data["source"], "Zorvik_CSFALCONAPIV1");
    // Only the presence of these two fields is checked, not their content.
    EXPECT_TRUE(data.contains("created_on"));
    EXPECT_TRUE(data.contains("host_groups"));
  }
  EXPECT_THAT(ids, ElementsAre("own1", "own2", "own3", "own4", "own5"));
  EXPECT_THAT(falcon.RequestLog("delete"), IsEmpty());
  EXPECT_EQ(falcon.Tenant().size(), 7u);
}

TEST_F(ModesE2E, MatchCountLogsMatchesAndTotals) {
  SeedTenant();
  // The expected total is 5: own1 gives 5, own2 gives 0, and own3 to own5 have no count here.
  // Counting other1 as well would make it 14.
  falcon.SetDeviceCounts(
      json::array({{{"type", "domain"}, {"value", "own1.example"}, {"device_count", 5}},
                   {{"type", "domain"}, {"value", "own2.example"}, {"device_count", 0}},
                   {{"type", "domain"}, {"value", "other1.example"}, {"device_count", 9}}}));
  Mode("matchCountOnly");
  auto out = Run();
  ASSERT_EQ(out.exit_code, 0) << out.log;
  EXPECT_TRUE(out.Logged("info\trunning in matchCount mode"));
  EXPECT_TRUE(out.Logged("info\tMatch detected\t{\"ioc\": \"own1.example\", \"count\": 5}"))
      << out.log;

  auto stats = Entries(out, "info\tstats\t");
  ASSERT_EQ(stats.size(), 1u);
  // The metrics are logged as one string, not as an object, so the totals are looked up as text.
  auto metrics = json::parse(stats[0].substr(std::string("info\tstats\t").size()))["metrics"];
  EXPECT_THAT(metrics.get<std::string>(), HasSubstr("search_countOfIoc: 5"));
  EXPECT_THAT(metrics.get<std::string>(), HasSubstr("search_overallMatches: 5"));

  // Only tagged indicators are asked about.
  for (const auto& entry : falcon.RequestLog("devices_count")) {
    EXPECT_TRUE(entry["params"]["value"][0].get<std::string>().starts_with("own")) << entry.dump();
  }
  // One request per tagged indicator, including those without a device count.
  EXPECT_EQ(falcon.RequestLog("devices_count").size(), 5u);
}

TEST_F(ModesE2E, MatchCountQueryFailureInTheMiddleKeepsPartialTotalsAndExitsOne) {
  SeedTenant();
  // The second page is refused: the walk ends with the 401 error.
  falcon.AddFault({{"endpoint", "query"}, {"first", 2}, {"times", 1}, {"status", 401}});
  Mode("matchCountOnly");
  auto out = Run();
  EXPECT_EQ(out.exit_code, 1) << out.log;
  EXPECT_TRUE(out.Logged("error\tauthentication problem got response 401 from server")) << out.log;
  auto stats = Entries(out, "info\tstats\t");
  // The statistics are still logged once although the walk failed.
  ASSERT_EQ(stats.size(), 1u);
  // Only the first page of two indicators was counted before the refusal.
  EXPECT_THAT(stats[0], HasSubstr("search_countOfIoc: 2"));
}

TEST_F(ModesE2E, ClientCreationFailureEndsEachModeWithItsError) {
  ini["crowdstrike"]["clientSecret"] = "wrong-secret";
  for (const std::string mode : {"cleanUp", "dumpAll", "matchCountOnly"}) {
    // The settings outlive each run, so the previous mode is cleared to leave exactly one active.
    ini["modes"].clear();
    Mode(mode);
    auto out = Run();
    EXPECT_EQ(out.exit_code, 1) << mode << out.log;
    EXPECT_TRUE(out.Logged(
        "error\terror creating crowdstrike client could not authenticate: unexpected response "
        "code while request Token: 401"))
        << mode << out.log;
    // The rejected secret must not appear anywhere in the log.
    EXPECT_EQ(out.log.find("wrong-secret"), std::string::npos);
    if (mode == "matchCountOnly") {
      // The match count writes its statistics entry even when no client could be created.
      EXPECT_EQ(Entries(out, "info\tstats\t").size(), 1u);
    }
    // Without this, the error entry of the previous mode could satisfy the check for the next one.
    std::filesystem::remove(Path("zorvik.log"));
  }
  EXPECT_THAT(falcon.RequestLog("delete"), IsEmpty());
}

}  // namespace
}  // namespace zf::e2e
