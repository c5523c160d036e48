// The default run when something fails: the feed lookup and download, the Falcon client, the
// import workers, a query in the middle of the update phase, and a full tenant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_fixture.h"

namespace zf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs the feeder against simulated Zorvik and Falcon services that have been told to misbehave,
// and checks what a failure leaves behind: exit code, log, status report, working directory and
// tenant. A test first arranges the ini values, faults, tenant or feed it needs, then calls Run(),
// then reads Report() and the simulators' state. The table tests share one fixture between their
// cases, so each round starts by resetting the simulators it changes and deleting the log.
TEST_F(RunE2E, DownloadFailuresAbortTheRun) {
  struct Case {
    std::string name;
    testing::ZorvikFault fault;
    std::string msg;
    // False for the "head" faults, where no usable file name was obtained, and true for the "get"
    // faults, where the name is known before the download fails.
    bool has_download_id;
    // What the working directory holds afterwards besides config.ini and the log.
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"no file uri",
       {.endpoint = "head", .omit_file_uri = true},
       "IMPORT ABORTED; file uri by Zorvik missing",
       false,
       {}},
      {"lookup refused",
       {.endpoint = "head", .status = 401},
       "IMPORT ABORTED; error connecting Zorvik; got unexpected status code 401",
       false,
       {}},
      {"path in the file uri",
       {.endpoint = "head", .file_uris = {"../escaped.json"}},
       "IMPORT ABORTED; file uri by Zorvik is not a plain file name",
       false,
       {}},
      {"download refused",
       {.endpoint = "get", .status = 404},
       "IMPORT ABORTED; got Zorvik status code 404!=200",
       true,
       {}},
      {"empty feed file",
       {.endpoint = "get", .empty_body = true},
       "IMPORT ABORTED; empty Zorvik file",
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset comes before the new feed and fault, so that the previous case's fault is gone. The
    // log is deleted too, or a line from an earlier case could satisfy Logged().
    zorvik.Reset();
    std::filesystem::remove(Path("zorvik.log"));
    zorvik.SetFeedContent(FeedLine("domain", "a.example"), "feed.json", "feed-uri.json");
    zorvik.AddFault(c.fault);
    auto run = Run();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.Logged("error\t" + c.msg)) << run.log;
    auto report = Report();
    EXPECT_EQ(report["msg"], c.msg);
    EXPECT_EQ(report["status"], "ERROR");
    EXPECT_EQ(report.contains("lastDownloadID"), c.has_download_id);
    if (c.has_download_id) {
      EXPECT_EQ(report["lastDownloadID"], "feed-uri.json");
    }
    // Compares the whole object, so a single phase counter in the report of an aborted download
    // fails the case.
    EXPECT_EQ(report["metrics"], json({{"clientVersion", 1.3}}));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
      auto name = entry.path().filename().string();
      if (name != "config.ini" && name != "zorvik.log" && name != "zorvik-feeder.lock") {
        files.push_back(name);
      }
    }
    EXPECT_EQ(files, c.files) << "a failed download leaves no partial feed file";
    // "../escaped.json" joined to the working directory would land one level above it, outside the
    // scan just done.
    EXPECT_FALSE(std::filesystem::exists(work.path().parent_path() / "escaped.json"));
  }
  // falcon is not reset inside the loop, so its log covers all five cases: a failed download ends
  // the run before Falcon is contacted, even for a token.
  EXPECT_TRUE(falcon.RequestLog().empty());
}

TEST_F(RunE2E, ClientCreationFailureKeepsTheFeedFile) {
  ini["crowdstrike"]["clientSecret"] = "wrong-secret";
  const std::string uri = zorvik.SetFeedContent(FeedLine("domain", "a.example"));
  auto run = Run();
  EXPECT_EQ(run.exit_code, 1);
  const std::string msg = Report()["msg"];
  EXPECT_THAT(msg, StartsWith("IMPORT ABORTED; error creating crowdstrike client could not "
                              "authenticate: "));
  // The authentication error is logged, and the configured secret must not travel along with it.
  EXPECT_THAT(run.log, Not(HasSubstr("wrong-secret")));
  // The download succeeded before the client failed, so the file is still there, unlike after a
  // failed download.
  EXPECT_TRUE(std::filesystem::exists(Path("zorvik-feed-" + uri)));
}

TEST_F(RunE2E, WorkersWithoutClientLeaveTheWorkToTheOthers) {
  ini["crowdstrike"]["workerThreads"] = "3";
  // With at most two entries per batch, nine new entries need at least five batches, so the one
  // insert worker left has to go on taking work after its first batch.
  ini["crowdstrike"]["InsertBulkSize"] = "2";
  // Token 1 is the run's; two of the three update workers and two of the three insert workers
  // are refused theirs.
  falcon.AddFault({{"endpoint", "token"}, {"requests", {2, 3, 5, 6}}, {"status", 401}});
  falcon.LoadTenant(json::array({TenantIndicator("t-1", "domain", "one.example"),
                                 TenantIndicator("t-2", "domain", "two.example")}));
  std::string feed = FeedLine("domain", "one.example") + FeedLine("domain", "two.example");
  for (int i = 0; i < 9; ++i) feed += FeedLine("domain", "n" + std::to_string(i) + ".example");
  zorvik.SetFeedContent(feed);
  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;
  // Two refused workers in each of the two phases give four lines; the run itself still ends with
  // exit code 0.
  EXPECT_EQ(std::count_if(run.entries.begin(), run.entries.end(),
                          [](const std::string& e) {
                            return e.starts_with("error\terror while init new client\t");
                          }),
            4);
  auto metrics = Report()["metrics"];
  EXPECT_EQ(metrics["update_success"], 2);
  EXPECT_EQ(metrics["add_success"], 9);
  // Two updated indicators keep their places and nine are added: 2 + 9 = 11.
  EXPECT_EQ(falcon.Tenant().size(), 11u);
}

TEST_F(RunE2E, NoWorkerWithClientDropsTheBatchesAndFailsTheRun) {
  ini["crowdstrike"]["workerThreads"] = "2";
  ini["crowdstrike"]["InsertBulkSize"] = "1";
  struct Case {
    std::string name;
    std::vector<int> refused_tokens;  // token 1 is the run's, 2-3 update, 4-5 insert workers
    std::string msg;
    std::string counter;
    int dropped;
    bool insert_started;
  };
  // The tokens refused decide which phase has no worker. Without update workers the three owned
  // entries are dropped and insertion does not start; without insert workers the updates go
  // through and the seven new entries are dropped.
  const std::vector<Case> cases = {
      {"update workers", {2, 3}, "no update worker", "update_errors", 3, false},
      {"insert workers", {4, 5}, "no insert worker", "add_errors", 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused token numbers count from the first request of a case, so the second case depends
    // on this reset to make token 1 the run's again.
    falcon.Reset();
    zorvik.Reset();
    std::filesystem::remove(Path("zorvik.log"));
    falcon.AddFault({{"endpoint", "token"}, {"requests", c.refused_tokens}, {"status", 401}});
    json tenant = json::array();
    std::string feed;
    for (int i = 0; i < 3; ++i) {
      const std::string value = "own" + std::to_string(i) + ".example";
      tenant.push_back(TenantIndicator("t-" + std::to_string(i), "domain", value));
      feed += FeedLine("domain", value);
    }
    for (int i = 0; i < 7; ++i) feed += FeedLine("domain", "n" + std::to_string(i) + ".example");
    falcon.LoadTenant(tenant);
    const std::string uri = zorvik.SetFeedContent(feed);
    // Batches that no worker takes could block the producer for good; the limit turns such a hang
    // into a failed test.
    auto run = Run(std::chrono::seconds(60));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    auto report = Report();
    EXPECT_THAT(report["msg"].get<std::string>(),
                StartsWith("IMPORT ABORTED; " + c.msg +
                           " could create a crowdstrike client: could not authenticate: "));
    EXPECT_EQ(report["metrics"][c.counter], c.dropped);
    // Holds in both cases: either insertion is not reached, or no insert worker has a client to
    // send with.
    EXPECT_TRUE(falcon.RequestLog("create").empty());
    EXPECT_EQ(run.Logged("info\tstart insertion of new IOC's on Crowdstrike"), c.insert_started);
    EXPECT_FALSE(std::filesystem::exists(Path(uri)));
  }
}

TEST_F(RunE2E, AFullTenantStopsInsertsButTheRunSucceeds) {
  falcon.Configure({{"tenant_limit", 5}});
  ini["crowdstrike"]["workerThreads"] = "2";
  ini["crowdstrike"]["InsertBulkSize"] = "2";
  std::string feed;
  for (int i = 0; i < 20; ++i) feed += FeedLine("domain", "n" + std::to_string(i) + ".example");
  zorvik.SetFeedContent(feed);
  auto run = Run(std::chrono::seconds(60));
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.exit_code, 0) << run.log;
  auto metrics = Report()["metrics"];
  const int added = metrics["add_success"];
  // The default of 0 lets a missing counter fail the check for skipped entries below, instead of
  // throwing here.
  const int skipped = metrics.value("add_skippedLimit", 0);
  EXPECT_LE(added, 5);
  // The tenant starts empty, so its size must equal the number the run claims to have added.
  EXPECT_EQ(static_cast<int>(falcon.Tenant().size()), added);
  EXPECT_GT(skipped, 0);
  // Every new entry is accounted for: written, refused in the call that met the limit (one per
  // worker at most), or dropped afterwards.
  EXPECT_GE(added + skipped, 20 - 2 * 2);
  // More than 20 would mean that an entry was counted both as added and as skipped.
  EXPECT_LE(added + skipped, 20);
  EXPECT_TRUE(run.Logged("info\tIMPORT SUCCESSFUL"));
}

TEST_F(RunE2E, QueryFailureInTheUpdatePhaseEndsTheRunAtOnce) {
  // Pages of two split the twelve indicators into six, so the failure on the third page comes with
  // updates already handed out and pages still unread.
  ini["crowdstrike"]["SearchBulkSize"] = "2";
  ini["crowdstrike"]["workerThreads"] = "1";
  json tenant = json::array();
  std::string feed;
  for (int i = 0; i < 12; ++i) {
    const std::string value = "n" + std::to_string(i) + ".example";
    tenant.push_back(TenantIndicator("t-" + std::to_string(i), "domain", value));
    feed += FeedLine("domain", value);
  }
  falcon.LoadTenant(tenant);
  // Query 1 is the expiry phase; the update phase's third page answers garbage. The updates
  // of the first pages are slow, so workers are still busy when the run gives up.
  falcon.AddFault({{"endpoint", "query"}, {"requests", {4}}, {"body", "malformed"}});
  // A "times" of 0 sets no limit, so each update is delayed by 300 ms.
  falcon.AddFault({{"endpoint", "update"}, {"times", 0}, {"delay_ms", 300}});
  const std::string uri = zorvik.SetFeedContent(feed);
  auto run = Run(std::chrono::seconds(60));
  // Giving up must still end the process while the worker is busy; a run that waits forever shows
  // here as a timeout.
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 1) << run.log;
  const std::string msg = Report()["msg"];
  EXPECT_THAT(msg, StartsWith("IMPORT ABORTED; error while unmarshalling IOC query : "));
  EXPECT_FALSE(run.Logged("info\tstart insertion of new IOC's on Crowdstrike"));
  EXPECT_TRUE(std::filesystem::exists(Path("zorvik-feed-" + uri))) << "the feed file is kept";
  EXPECT_TRUE(falcon.RequestLog("create").empty());
}

}  // namespace
}  // namespace zf::e2e
