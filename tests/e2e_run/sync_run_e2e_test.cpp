// The default run end to end: the built program downloads the feed from zorvik-sim and
// reconciles falcon-sim's tenant with it, then reports to zorvik-sim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "run_fixture.h"

namespace zf::e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsSubsetOf;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

constexpr char kSha256[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr char kMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

// Runs one feed through the four phases once and checks the outcome from four sides: the log, the
// tenant left behind, the requests falcon-sim recorded and the report zorvik-sim received. The
// counts are tied together, so a new tenant or feed entry changes several expectations: the feed's
// 9 lines end as 2 updates, 3 insertions and 1 revocation, while gone.example matches nothing and
// other.example and other-revoked.example meet another source's indicators.
TEST_F(RunE2E, ReconcilesTheTenantWithTheDownloadedFeed) {
  // The ids start with "t-" so that the check of inserted values can tell loaded indicators from
  // new ones. t-stale has no feed line and must survive, because absence from the feed is no
  // reason to delete.
  falcon.LoadTenant(json::array({
      TenantIndicator("t-other", "domain", "other.example", "OtherVendor"),
      TenantIndicator("t-typed", "domain", "Typed.Example"),
      TenantIndicator("t-same", "md5", kMd5, kTag,
                      {{"action", "prevent"}, {"severity", "high"}, {"platforms", {"mac"}}}),
      TenantIndicator("t-revoked", "domain", "revoked.example"),
      TenantIndicator("t-other-revoked", "domain", "other-revoked.example", "OtherVendor"),
      TenantIndicator("t-expired", "ipv4", "10.0.0.1", kTag,
                      {{"expiration", "2001-01-01T00:00:00Z"}}),
      TenantIndicator("t-other-expired", "ipv4", "10.0.0.2", "OtherVendor",
                      {{"expiration", "2001-01-01T00:00:00Z"}}),
      TenantIndicator("t-stale", "domain", "stale.example"),
  }));
  // typed.example differs from the tenant's copy in both case and type, yet must count as an
  // update and not as an insertion. The sha256 line expired in 2001 but is still inserted, since
  // the expiry deletion has already run by the time insertion starts.
  const std::string feed =
      FeedLine("domain", "other.example") + FeedLine("all_subdomains", "typed.example") +
      FeedLine("md5", kMd5, {{"severity", "critical"}, {"description", "unchanged"}}) +
      FeedLine("domain", "revoked.example", {{"instructionFeeder", "REVOKE"}}) +
      FeedLine("domain", "gone.example", {{"instructionFeeder", "REVOKE"}}) +
      FeedLine("domain", "other-revoked.example", {{"instructionFeeder", "REVOKE"}}) +
      FeedLine("domain", "new1.example") + FeedLine("ipv4", "1.2.3.4") +
      FeedLine("sha256", kSha256, {{"expiration", "2001-01-01T00:00:00Z"}});
  const std::string uri = zorvik.SetFeedContent(feed);

  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log << run.err;

  // Phases in order, with their counts.
  EXPECT_THAT((std::vector<std::string>{
                  "info\tread Iocs from import file 9",
                  "info\tstart deletion of expired Zorvik IOCs on Crowdstrike",
                  "info\tfinished deletion of 1 expired Zorvik IOCs on Crowdstrike",
                  "info\tstart update of existing Zorvik IOCs on Crowdstrike",
                  "info\tfinished update of 2 existing Zorvik IOC's on Crowdstrike",
                  "info\tstart insertion of new IOC's on Crowdstrike",
                  "info\tfinished insertion of 3 new Zorvik IOC's on Crowdstrike",
                  "info\tstart deletion of specially marked Zorvik IOCs on Crowdstrike",
                  "info\tfinished deletion of 1 specially marked Zorvik IOCs on Crowdstrike",
                  "info\tIMPORT SUCCESSFUL"}),
              IsSubsetOf(run.InfoAndErrors()));
  auto info = run.InfoAndErrors();
  // An entry that was not logged gives info.size(), which would pass as the later side of a
  // comparison. The subset check above covers this by requiring each of the compared lines to be
  // present.
  auto at = [&](const std::string& e) {
    return std::find(info.begin(), info.end(), e) - info.begin();
  };
  EXPECT_LT(at("info\tfinished deletion of 1 expired Zorvik IOCs on Crowdstrike"),
            at("info\tstart update of existing Zorvik IOCs on Crowdstrike"));
  EXPECT_LT(at("info\tfinished update of 2 existing Zorvik IOC's on Crowdstrike"),
            at("info\tstart insertion of new IOC's on Crowdstrike"));
  EXPECT_LT(at("info\tfinished insertion of 3 new Zorvik IOC's on Crowdstrike"),
            at("info\tstart deletion of specially marked Zorvik IOCs on Crowdstrike"));
  // Debug lines are looked up in the full entries, because InfoAndErrors leaves them out.
  EXPECT_TRUE(run.Logged("debug\tchannel for update Closed"));
  EXPECT_TRUE(run.Logged("debug\tpush 2 update to crowdstrike"));
  EXPECT_TRUE(run.Logged("debug\tpush 3 insertion to crowdstrike"));

  // The tenant afterwards.
  auto tenant = TenantById();
  EXPECT_FALSE(tenant.contains("t-expired"));
  EXPECT_FALSE(tenant.contains("t-revoked"));
  for (const char* kept :
       {"t-other", "t-typed", "t-same", "t-other-revoked", "t-other-expired", "t-stale"}) {
    EXPECT_TRUE(tenant.contains(kept)) << kept;
  }
  // The feed line for other.example carries FeedLine's default severity "high", so "medium" shows
  // that nothing was written to this indicator.
  EXPECT_EQ(tenant["t-other"]["severity"], "medium") << "other sources are never changed";
  // The feed says "critical" for this hash and the tenant "high". Severity and action stay as the
  // tenant has them, while the description is taken over from the feed.
  EXPECT_EQ(tenant["t-same"]["severity"], "high") << "the tenant keeps its severity";
  EXPECT_EQ(tenant["t-same"]["action"], "prevent");
  EXPECT_EQ(tenant["t-same"]["description"], "unchanged") << "the feed's description arrives";
  std::vector<std::string> inserted;
  for (const auto& [id, ioc] : tenant) {
    if (!id.starts_with("t-")) inserted.push_back(ioc["value"]);
  }
  EXPECT_THAT(inserted, UnorderedElementsAre("new1.example", "1.2.3.4", kSha256));

  // The update carries the tenant ids; the revoked and other-source entries are not written.
  auto updates = falcon.RequestLog("update");
  ASSERT_EQ(updates.size(), 1u);
  auto update_body = json::parse(updates[0]["body"].get<std::string>());
  EXPECT_EQ(update_body["comment"], "Zorvik Import");
  std::vector<std::string> updated_ids;
  for (const auto& ioc : update_body["indicators"]) updated_ids.push_back(ioc["id"]);
  EXPECT_THAT(updated_ids, UnorderedElementsAre("t-typed", "t-same"));

  // Filters: expired, the whole tenant; the revoked indicator seen on the way is deleted by id.
  auto filters = QueryFilters();
  // Two queries are enough because the update walk saw the whole tenant. An incomplete walk would
  // add one search for each revoked entry.
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0], "source:\"Zorvik_CSFALCONAPIV1\"+expired:\"true\"");
  EXPECT_EQ(filters[1], "");
  auto deletes = falcon.RequestLog("delete");
  ASSERT_EQ(deletes.size(), 2u);
  // Index 0 is the expiry phase's delete, which runs first. The revocation names t-revoked but not
  // t-other-revoked, whose source is another vendor's.
  EXPECT_EQ(deletes[1]["params"]["ids"], json::array({"t-revoked"}));

  // The downloaded file is gone.
  EXPECT_FALSE(std::filesystem::exists(Path(uri)));

  // The report, byte for byte.
  auto telemetry = zorvik.Telemetry();
  ASSERT_EQ(telemetry.size(), 1u);
  // updates_otherSources is 2 for t-other and t-other-revoked: a revoked feed line that meets a
  // foreign indicator is counted there too. The keys are in alphabetical order, and there are no
  // "skipped" counters here, where no delete was skipped.
  const std::string metrics =
      R"({"add_duplicates":0,"add_errors":0,"add_success":3,"clientVersion":1.3,)"
      R"("d99__errors":0,"d99__success":1,"expired__errors":0,"expired__success":1,)"
      R"("update_errors":0,"update_success":2,"updates_otherSources":2,)"
      R"("updates_updatedIocs":2})";
  const std::string body = telemetry[0]["body"];
  const std::string head =
      R"({"deviceID":")" + HostName() + R"(","id":"CSFALCONAPIV1","lastDownloadID":")" + uri +
      R"(","metrics":)" + metrics + R"(,"msg":"IMPORT SUCCESSFUL","status":"INFO","timestamp":")";
  // This has to be fatal: if the body were shorter than the head, the substr below would throw
  // std::out_of_range instead of reporting a mismatch.
  ASSERT_EQ(body.substr(0, head.size()), head);
  // The time stamp changes with each run, so its form alone is checked: whole seconds, a "Z", then
  // the end of the object. regex_match must cover the full rest, so an extra field after it would
  // fail.
  EXPECT_TRUE(std::regex_match(body.substr(head.size()),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})")))
      << body;
  EXPECT_EQ(telemetry[0]["api_key"], "valid");
  EXPECT_TRUE(run.Logged("debug\tsending status report: " + body));
}

// Batches are filled across the whole feed, not per worker, and the remainder goes out last even
// when it is empty: 2500 entries give 1000, 1000 and 500, and 2000 give 1000, 1000 and 0. The
// sizes are compared sorted, so the order in which the two workers send does not matter.
TEST_F(RunE2E, InsertBatchesHoldExactlyInsertBulkSize) {
  ini["crowdstrike"]["InsertBulkSize"] = "1000";
  struct Case {
    int entries;
    std::vector<std::size_t> sizes;
  };
  for (const Case& c : {Case{2500, {500, 1000, 1000}}, Case{2000, {0, 1000, 1000}}}) {
    SCOPED_TRACE(c.entries);
    // Report expects exactly one report, and Run reads the entire log file, so both simulators and
    // the log start afresh for each case. Otherwise the first case could add to the counts of the
    // second.
    falcon.Reset();
    zorvik.Reset();
    std::filesystem::remove(Path("zorvik.log"));
    std::string feed;
    for (int i = 0; i < c.entries; ++i)
      feed += FeedLine("domain", "n" + std::to_string(i) + ".example");
    // A revoked entry without a tenant match must not take a place in a batch. If it did, the 2000
    // case would end with a batch of 1 instead of 0.
    feed += FeedLine("domain", "revoked-new.example", {{"instructionFeeder", "REVOKE"}});
    zorvik.SetFeedContent(feed);
    auto run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.log;
    EXPECT_EQ(CreateSizes(), c.sizes);
    EXPECT_EQ(falcon.Tenant().size(), static_cast<std::size_t>(c.entries));
    EXPECT_EQ(Report()["metrics"]["add_success"], c.entries);
    // The expected count is 2 in both cases because this line belongs to the full batches; a
    // remainder of 500 or 0 does not match it.
    EXPECT_EQ(std::count(run.entries.begin(), run.entries.end(),
                         "debug\tpush 1000 IOCs for insertion to Crowdstrike"),
              2);
  }
}

// A feed of one blank line counts as zero entries and is not an error. The phases still run, with
// one query for expiry and one for the update walk.
TEST_F(RunE2E, EmptyFeedRunsEveryPhase) {
  zorvik.SetFeedContent("\n");
  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;
  EXPECT_THAT((std::vector<std::string>{
                  "info\tread Iocs from import file 0",
                  "info\tfinished deletion of 0 expired Zorvik IOCs on Crowdstrike",
                  "info\tfinished update of 0 existing Zorvik IOC's on Crowdstrike",
                  "info\tfinished insertion of 0 new Zorvik IOC's on Crowdstrike",
                  "info\tfinished deletion of 0 specially marked Zorvik IOCs on Crowdstrike",
                  "info\tIMPORT SUCCESSFUL"}),
              IsSubsetOf(run.InfoAndErrors()));
  EXPECT_TRUE(run.Logged("debug\tpush 0 insertion to crowdstrike"));
  EXPECT_EQ(CreateSizes(), std::vector<std::size_t>{0}) << "the final empty batch is sent";
  EXPECT_EQ(QueryFilters().size(), 2u);
}

TEST_F(RunE2E, ExpiredDeletionCountsOnlyOwnedIndicators) {
  json tenant = json::array();
  for (int i = 0; i < 3; ++i) {
    tenant.push_back(TenantIndicator("own-" + std::to_string(i), "domain",
                                     "old" + std::to_string(i) + ".example", kTag,
                                     {{"expiration", "2001-01-01T00:00:00Z"}}));
  }
  tenant.push_back(TenantIndicator("foreign", "domain", "foreign.example", "OtherVendor",
                                   {{"expiration", "2001-01-01T00:00:00Z"}}));
  falcon.LoadTenant(tenant);
  // Three owned expired indicators do not fit into a page of two, so the count of 3 has to be
  // summed over more than one page.
  ini["crowdstrike"]["SearchBulkSize"] = "2";
  zorvik.SetFeedContent(FeedLine("domain", "x.example"));
  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;
  EXPECT_TRUE(run.Logged("info\tfinished deletion of 3 expired Zorvik IOCs on Crowdstrike"));
  EXPECT_EQ(Report()["metrics"]["expired__success"], 3);
  EXPECT_THAT(TenantById(), ::testing::Contains(::testing::Key("foreign")));
}

TEST_F(RunE2E, RevocationFilterMatchesOnlyTheFeedsOwnValue) {
  // A value written to break out of its quoted literal.
  const std::string tricky = R"(evil"+value:"bystander.example\)";
  // Unescaped, the quote in the tricky value would end the literal and add a second value clause
  // naming bystander.example, and its trailing backslash would swallow the closing quote. The
  // bystander is loaded to show whether that clause took effect.
  falcon.LoadTenant(json::array({
      TenantIndicator("t-tricky", "domain", tricky),
      TenantIndicator("t-bystander", "domain", "bystander.example"),
  }));
  zorvik.SetFeedContent(FeedLine("domain", tricky, {{"instructionFeeder", "REVOKE"}}));
  // The update phase's walk stops after its first page, so the revocation searches by value.
  ini["crowdstrike"]["SearchBulkSize"] = "1";
  // Request 1 is the expiry query and request 2 the walk's first page, which holds one of the two
  // indicators. Request 3 then claims a total of 9 but brings neither resources nor a cursor,
  // which marks the walk as incomplete. Another query before the walk would shift these numbers.
  falcon.AddFault(
      {{"endpoint", "query"},
       {"requests", {3}},
       {"raw_body",
        R"({"errors":[],"meta":{"pagination":{"limit":1,"total":9,"after":""}},"resources":[]})"}});
  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;
  auto tenant = TenantById();
  EXPECT_FALSE(tenant.contains("t-tricky"));
  EXPECT_TRUE(tenant.contains("t-bystander"));
  // Each quote inside the value becomes \" and the backslash becomes \\, so the text stays one
  // literal and the type clause follows it intact.
  EXPECT_THAT(
      QueryFilters(),
      Contains(
          R"(source:"Zorvik_CSFALCONAPIV1"+value:"evil\"+value:\"bystander.example\\"+type:"domain")"));
}

TEST_F(RunE2E, LocalFeedFileIsKeptAndNamedInTheReport) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program starts. The relative name works in the ini because Run uses the same
  // directory as the program's working directory.
  std::ofstream(Path("local-feed.json")) << FeedLine("domain", "local.example");
  ini["modes"]["file"] = "local-feed.json";
  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;
  EXPECT_TRUE(std::filesystem::exists(Path("local-feed.json")));
  EXPECT_EQ(zorvik.Requests().size(), 1u) << "only the report, no download";
  EXPECT_EQ(Report()["lastDownloadID"], "local-feed.json");
  EXPECT_EQ(falcon.Tenant().size(), 1u);
}

// The two failures differ in reach: a line that does not parse is logged and passed over while its
// neighbours are imported, but a line too long to read aborts the run with exit code 1 and a
// report.
TEST_F(RunE2E, MalformedLinesCostOnlyThemselvesAndAnOverlongLineEndsTheRun) {
  zorvik.SetFeedContent(FeedLine("domain", "a.example") + "not json\r\n" +
                        FeedLine("domain", "b.example"));
  auto good = Run();
  ASSERT_EQ(good.exit_code, 0) << good.log;
  EXPECT_EQ(std::count_if(good.entries.begin(), good.entries.end(),
                          [](const std::string& e) { return e.starts_with("error\tunmarshal:"); }),
            1);
  EXPECT_EQ(falcon.Tenant().size(), 2u);

  // Both resets matter for the second half: the empty request log would otherwise still hold the
  // first run's calls, and Report would find two reports.
  falcon.Reset();
  zorvik.Reset();
  // The first line is valid on purpose. That it is not inserted either shows that the feed is read
  // to its end before the first request to the tenant.
  const std::string uri = zorvik.SetFeedContent(
      FeedLine("domain", "a.example") + FeedLine("domain", std::string(70000, 'x') + ".example"));
  auto bad = Run();
  EXPECT_EQ(bad.exit_code, 1);
  const std::string msg = Report()["msg"];
  // Just the prefix is compared, as the text after the colon describes the underlying read error.
  EXPECT_TRUE(msg.starts_with("IMPORT ABORTED; error scanning file of Zorvik feed processing: "))
      << msg;
  EXPECT_TRUE(falcon.RequestLog().empty()) << "the tenant is not touched";
  EXPECT_FALSE(std::filesystem::exists(Path(uri))) << "a downloaded file is closed and deleted";
}

TEST_F(RunE2E, ReportingSwitchedOff) {
  ini["zorvik"]["reportStatus"] = "false";
  zorvik.SetFeedContent(FeedLine("domain", "a.example"));
  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;
  EXPECT_TRUE(zorvik.Telemetry().empty());
  EXPECT_THAT(run.log, Not(::testing::HasSubstr("Metrics report")));
  // clientVersion is a key of the report's metrics, so its absence shows that the report body was
  // not logged under some other wording either.
  EXPECT_THAT(run.log, Not(::testing::HasSubstr("clientVersion")));
  EXPECT_TRUE(run.Logged("info\tIMPORT SUCCESSFUL"));
}

}  // namespace
}  // namespace zf::e2e
