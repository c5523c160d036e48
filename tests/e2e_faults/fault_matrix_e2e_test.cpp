// The default run against simulators that misbehave: one scripted fault (or storm of faults)
// per case on a fixed scenario, each case checked for its exit code, the counters of the status
// report, its key log lines and what the tenant holds afterwards.
//
// The scenario: a tenant with two owned indicators still in the feed, one of another source
// that the feed also lists, one owned indicator already expired and one owned indicator that
// the feed revokes; a feed that adds two domains and one address. Undisturbed, a run deletes
// the expired and the revoked indicator, updates the two owned ones, drops the other source's
// value and inserts three. With one worker, the run's Falcon requests are numbered: token 1 the
// run's client, 2 the update worker, 3 the insert worker; query 1 the expiry phase, 2 the update
// phase, 3 the revocation search; delete 1 expiry, 2 revocation; update 1; create 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "e2e_run/run_fixture.h"

namespace zf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Tenant values after an undisturbed run.
const std::set<std::string> kCleanTenant = {"192.0.2.10",    "n1.example",   "n2.example",
                                            "other.example", "own1.example", "own2.example"};
// Tenant values when nothing was changed at all.
const std::set<std::string> kUntouchedTenant = {"expired.example", "other.example", "own1.example",
                                                "own2.example", "revoked.example"};

struct FaultCase {
  std::string name{};
  std::vector<json> falcon_faults{};
  std::vector<testing::ZorvikFault> zorvik_faults{};
  json falcon_config{};  // falcon-sim settings changed before the run (null: none)
  // Settings changed in config.ini (section -> key -> value).
  std::map<std::string, std::map<std::string, std::string>> settings{};
  // Scales every HTTP time limit of the binary (time-out cases), "" leaves them.
  std::string time_limit_scale{};
  int exit_code = 0;
  // The report's "msg" starts with this.
  std::string msg = "IMPORT SUCCESSFUL";
  // Counters of the report; a counter that was never written reads 0.
  std::map<std::string, int> metrics{};
  // Text that some log line contains, with the number of lines that contain it (-1: at least
  // one).
  std::vector<std::pair<std::string, int>> logged{};
  std::vector<std::string> not_logged{};
  // Values in the tenant afterwards; empty: not checked.
  std::set<std::string> tenant{};
  // Further checks.
  std::function<void(const RunOutcome&, const testing::FalconSim&)> check{};
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

const std::map<std::string, int> kCleanMetrics = {
    {"expired__success", 1}, {"updates_updatedIocs", 2}, {"updates_otherSources", 1},
    {"update_success", 2},   {"add_success", 3},         {"d99__success", 1}};

std::map<std::string, int> CleanWith(std::map<std::string, int> changes) {
  auto out = kCleanMetrics;
  for (const auto& [k, v] : changes) out[k] = v;
  return out;
}

json Rule(const std::string& endpoint, json members) {
  members["endpoint"] = endpoint;
  return members;
}

// A page that answers every query with the same cursor and an enormous total.
json StuckPage(int limit) {
  return json{
      {"meta", {{"pagination", {{"limit", limit}, {"total", 1000000000}, {"after", "stuck"}}}}},
      {"resources", json::array()},
      {"errors", json::array()}};
}

std::size_t Count(const testing::FalconSim& falcon, const std::string& endpoint) {
  return falcon.RequestLog(endpoint).size();
}

std::vector<FaultCase> Cases() {
  std::vector<FaultCase> cases;
  // --- rate limiting -------------------------------------------------------------------------
  cases.push_back({.name = "QueryRateLimitedFiveTimes",
                   .falcon_faults = {Rule("query", {{"first", 1}, {"times", 5}, {"status", 429}})},
                   .metrics = kCleanMetrics,
                   .not_logged = {"get error 429"},
                   .tenant = kCleanTenant,
                   .check = [](const RunOutcome&, const testing::FalconSim& f) {
                     EXPECT_EQ(Count(f, "query"), 2u + 5u);
                   }});
  cases.push_back({.name = "QueryRateLimitedOnEveryTry",
                   .falcon_faults = {Rule("query", {{"times", 0}, {"status", 429}})},
                   .exit_code = 1,
                   .msg = "IMPORT ABORTED; query returned error: Too Many Requests",
                   .metrics = {{"expired__success", 0}},
                   .tenant = kUntouchedTenant,
                   .check = [](const RunOutcome&, const testing::FalconSim& f) {
                     EXPECT_EQ(Count(f, "query"), 20u);
                   }});
  cases.push_back({.name = "CreateRateLimitedFourTimes",
                   .falcon_faults = {Rule("create", {{"times", 4}, {"status", 429}})},
                   .metrics = kCleanMetrics,
                   .tenant = kCleanTenant,
                   .check = [](const RunOutcome&, const testing::FalconSim& f) {
                     EXPECT_EQ(Count(f, "create"), 5u);
                   }});
  cases.push_back({.name = "UpdateAndDeleteRateLimitedTwice",
                   .falcon_faults = {Rule("update", {{"times", 2}, {"status", 429}}),
                                     Rule("delete", {{"times", 2}, {"status", 429}})},
                   .metrics = kCleanMetrics,
                   .tenant = kCleanTenant});
  // --- server errors -------------------------------------------------------------------------
  cases.push_back({.name = "QueryServerErrorFewerThanTheTries",
                   .falcon_faults = {Rule("query", {{"first", 2}, {"times", 3}, {"status", 503}})},
                   .metrics = kCleanMetrics,
                   .logged = {{"warn\tget error 503 from crowdstrike API retry 0 of 20", 1},
                              {"warn\tget error 503 from crowdstrike API retry 2 of 20", 1},
                              {"get error 503", 3}},
                   .tenant = kCleanTenant});
  cases.push_back({.name = "QueryServerErrorOnEveryTry",
                   .falcon_faults = {Rule("query", {{"times", 0}, {"status", 503}})},
                   .exit_code = 1,
                   .msg = "IMPORT ABORTED; query returned error: Service Unavailable",
                   .logged = {{"warn\tget error 503 from crowdstrike API retry 19 of 20", 1},
                              {"get error 503", 20}},
                   .tenant = kUntouchedTenant});
  cases.push_back(
      {.name = "CreateServerErrorOnEveryTry",
       .falcon_faults = {Rule("create", {{"times", 0}, {"status", 500}})},
       .metrics = CleanWith({{"add_success", 0}}),
       .logged = {{"error\terror adding iocs to client\t{\"error\": \"error while adding IOCs\"}",
                   1},
                  {"warn\tget error 500 from crowdstrike API retry", 20}},
       .tenant = {"other.example", "own1.example", "own2.example"}});
  cases.push_back(
      {.name = "UpdateServerErrorOnEveryTry",
       .falcon_faults = {Rule("update", {{"times", 0}, {"status", 502}})},
       .metrics = CleanWith({{"update_success", 0}}),
       .logged = {{"error\terror adding iocs to client\t{\"error\": \"error while adding IOCs\"}",
                   1},
                  {"get error 502", 20}},
       .tenant = kCleanTenant});
  cases.push_back({.name = "DeleteServerErrorOnEveryTry",
                   .falcon_faults = {Rule("delete", {{"times", 0}, {"status", 503}})},
                   .metrics = CleanWith({{"expired__success", 0},
                                         {"expired__errors", 1},
                                         {"d99__success", 0},
                                         {"d99__errors", 1}}),
                   .logged = {{"get error 503", 40}},
                   .tenant = {"192.0.2.10", "expired.example", "n1.example", "n2.example",
                              "other.example", "own1.example", "own2.example", "revoked.example"}});
  // --- authentication ------------------------------------------------------------------------
  cases.push_back({.name = "QueryRefusedWithUnauthorizedMidRun",
                   .falcon_faults = {Rule("query", {{"requests", {2}}, {"status", 401}})},
                   .exit_code = 1,
                   .msg = "IMPORT ABORTED; authentication problem got response 401 from server",
                   .metrics = {{"expired__success", 1}, {"add_success", 0}},
                   .not_logged = {"start insertion"},
                   .tenant = {"other.example", "own1.example", "own2.example", "revoked.example"},
                   .check = [](const RunOutcome&, const testing::FalconSim& f) {
                     EXPECT_EQ(Count(f, "create"), 0u);
                   }});
  cases.push_back(
      {.name = "CreateRefusedWithUnauthorized",
       .falcon_faults = {Rule("create", {{"times", 0}, {"status", 401}})},
       .metrics = CleanWith({{"add_success", 0}}),
       .logged = {{"error\terror adding iocs to client\t{\"error\": \"authentication problem got "
                   "response 401 from server\"}",
                   1}},
       .tenant = {"other.example", "own1.example", "own2.example"}});
  cases.push_back({.name = "TokensRevokedMidRun",
                   // The update worker's token is refused from its first write on.
                   .falcon_faults = {Rule("update", {{"times", 0}, {"status", 401}})},
                   .metrics = CleanWith({{"update_success", 0}}),
                   .logged = {{"authentication problem got response 401 from server", 1}},
                   .tenant = kCleanTenant});
  cases.push_back(
      {.name = "DeleteRefusedWithUnauthorized",
       // The walk goes on after a page's failed delete; the log names what stayed.
       .falcon_faults = {Rule("delete", {{"times", 0}, {"status", 401}})},
       .metrics = CleanWith({{"expired__success", 0}, {"d99__success", 0}}),
       .logged = {{"error\terror deleting iocs on crowdstrike\t{\"iocs\": 1, \"error\": "
                   "\"authentication problem got response 401 from server\"}",
                   2}},
       .tenant = {"192.0.2.10", "expired.example", "n1.example", "n2.example", "other.example",
                  "own1.example", "own2.example", "revoked.example"}});
  cases.push_back({.name = "TokenAnswerMalformed",
                   .falcon_faults = {Rule("token", {{"requests", {1}}, {"body", "malformed"}})},
                   .exit_code = 1,
                   .msg = "IMPORT ABORTED; error creating crowdstrike client could not "
                          "authenticate: error while unmarshalling Token: ",
                   .tenant = kUntouchedTenant});
  cases.push_back(
      {.name = "TokenAnswerWithoutToken",
       .falcon_faults = {Rule(
           "token", {{"requests", {1}}, {"status", 201}, {"raw_body", R"({"access_token": 42})"}})},
       .exit_code = 1,
       .msg = "IMPORT ABORTED; error creating crowdstrike client could not "
              "authenticate: token not found in Token response",
       .tenant = kUntouchedTenant});
  // --- dropped connections and broken answers ---------------------------------------------------
  cases.push_back({.name = "QueryConnectionDroppedTwice",
                   // Each drop costs one attempt, except that libcurl itself sends a request again,
                   // once, when a connection it reused dies before any answer: then the first drop
                   // never reaches the attempt loop. Either way the third request is answered.
                   .falcon_faults = {Rule("query", {{"requests", {2, 3}}, {"body", "drop"}})},
                   .metrics = kCleanMetrics,
                   .tenant = kCleanTenant,
                   .check = [](const RunOutcome& r, const testing::FalconSim& f) {
                     EXPECT_THAT(r.out,
                                 ::testing::AnyOf("loading configuration config.ini\nretry: 0 \n",
                                                  "loading configuration config.ini\nretry: 0 "
                                                  "\nretry: 1 \n"));
                     EXPECT_EQ(Count(f, "query"), 2u + 2u);
                   }});
  cases.push_back({.name = "QueryBodyCutMidway",
                   .falcon_faults = {Rule("query", {{"requests", {2}}, {"body", "cut"}})},
                   .exit_code = 1,
                   .msg = "IMPORT ABORTED; error while search an IOC: ",
                   .tenant = {"other.example", "own1.example", "own2.example", "revoked.example"}});
  cases.push_back({.name = "QueryAnswerTruncated",
                   .falcon_faults = {Rule("query", {{"requests", {1}}, {"body", "truncated"}})},
                   .exit_code = 1,
                   .msg = "IMPORT ABORTED; error while unmarshalling IOC query : ",
                   .tenant = kUntouchedTenant});
  cases.push_back(
      {.name = "CreateStoredButAnswerLost",
       // The rows are stored and the answer lost. The insert has one attempt, but libcurl sends
       // it again on a fresh connection when a reused one dies without an answer: the repeat
       // then finds the run's own rows and counts them as duplicates. On a fresh connection the
       // attempt fails and the batch is logged as an error. Nothing is lost either way.
       .falcon_faults = {Rule("create", {{"body", "drop"}, {"apply", true}})},
       .metrics = CleanWith({{"add_success", 0}}),
       .tenant = kCleanTenant,
       .check = [](const RunOutcome& r, const testing::FalconSim& f) {
         const bool resent = Count(f, "create") == 2u;
         EXPECT_EQ(r.log.find("add_duplicates: 3;") != std::string::npos, resent) << r.log;
         EXPECT_EQ(r.log.find("\terror adding iocs to client\t{\"error\": \"error while adding "
                              "IOC's: ") != std::string::npos,
                   !resent)
             << r.log;
       }});
  cases.push_back(
      {.name = "CreateAnswerCutMidway",
       .falcon_faults = {Rule("create", {{"body", "cut"}})},
       .metrics = CleanWith({{"add_success", 0}}),
       .logged = {
           {"error\terror adding iocs to client\t{\"error\": \"error while adding IOC's: ", 1}}});
  cases.push_back({.name = "CreateAnswerMalformed",
                   // The rows are stored; only the answer is lost.
                   .falcon_faults = {Rule("create", {{"body", "malformed"}})},
                   .metrics = CleanWith({{"add_success", 0}}),
                   .logged = {{"error while unmarshalling IOC insert response : ", 1}},
                   .tenant = kCleanTenant});
  cases.push_back({.name = "UpdateAnswerTruncated",
                   .falcon_faults = {Rule("update", {{"body", "truncated"}})},
                   .metrics = CleanWith({{"update_success", 0}}),
                   .logged = {{"error while unmarshalling IOC insert response : ", 1}},
                   .tenant = kCleanTenant});
  cases.push_back({.name = "DeleteAnswerEmpty",
                   .falcon_faults = {Rule("delete", {{"requests", {1}}, {"body", "empty"}})},
                   .metrics = CleanWith({{"expired__success", 0}})});
  // --- paging that never ends ------------------------------------------------------------------
  cases.push_back(
      {.name = "CursorThatNeverMoves",
       // Every query from the update phase on answers the same empty page, claiming a billion
       // indicators: nothing in the tenant is seen, so every feed entry goes to the inserts.
       .falcon_faults = {Rule("query",
                              {{"first", 2}, {"times", 0}, {"raw_body", StuckPage(2).dump()}})},
       .settings = {{"crowdstrike", {{"SearchBulkSize", "2"}}}},
       .metrics = {{"expired__success", 1},
                   {"updates_updatedIocs", 0},
                   {"add_success", 3},
                   {"add_duplicates", 3},
                   {"d99__success", 0}},
       .logged = {{"warn\tPaging stopped: cursor did not move", 2}},
       .check = [](const RunOutcome&, const testing::FalconSim& f) {
         // expiry 1, update 2 (first page and one repeat); the update walk stopped early, so
         // the revocation searches each revoked entry: 2
         EXPECT_EQ(Count(f, "query"), 5u);
       }});
  cases.push_back({.name = "PageWithoutLimit",
                   .falcon_faults = {Rule(
                       "query", {{"first", 2}, {"times", 0}, {"raw_body", StuckPage(0).dump()}})},
                   .settings = {{"crowdstrike", {{"SearchBulkSize", "2"}}}},
                   .metrics = {{"expired__success", 1}, {"add_success", 3}, {"add_duplicates", 3}},
                   .logged = {{"warn\tPaging stopped: page reported no limit", 2}}});
  // --- tenant limits ---------------------------------------------------------------------------
  cases.push_back({.name = "DomainLimitReached",
                   // Four domains are in the tenant when the inserts start.
                   .falcon_config = {{"type_limits", {{"domain", 4}}}},
                   .settings = {{"crowdstrike", {{"InsertBulkSize", "1"}}}},
                   .metrics = CleanWith({{"add_success", 1}}),
                   .logged = {{"warn\tioc type domain reached maximum allowed IOC type", 1}},
                   .tenant = {"192.0.2.10", "other.example", "own1.example", "own2.example"}});
  cases.push_back(
      {.name = "TenantFull",
       // Four indicators are in the tenant when the inserts start; three more do not fit.
       .falcon_config = {{"tenant_limit", 5}},
       .metrics = CleanWith({{"add_success", 0}, {"add_skippedLimit", 3}}),
       .tenant = {"other.example", "own1.example", "own2.example"}});
  // --- Zorvik feed lookup and download ---------------------------------------------------------
  cases.push_back({.name = "LookupServerError",
                   .zorvik_faults = {{.endpoint = "head", .status = 500}},
                   .exit_code = 1,
                   .msg = "IMPORT ABORTED; error connecting Zorvik; got unexpected status code 500",
                   .tenant = kUntouchedTenant});
  cases.push_back({.name = "DownloadServerError",
                   .zorvik_faults = {{.endpoint = "get", .status = 503}},
                   .exit_code = 1,
                   .msg = "IMPORT ABORTED; got Zorvik status code 503!=200",
                   .tenant = kUntouchedTenant});
  cases.push_back({.name = "DownloadConnectionDroppedMidBody",
                   .zorvik_faults = {{.endpoint = "get", .drop_after_bytes = 100}},
                   .exit_code = 1,
                   .msg = "IMPORT ABORTED; dumping Zorvik feed: ",
                   .tenant = kUntouchedTenant});
  cases.push_back(
      {.name = "TelemetryServerError",
       .zorvik_faults = {{.endpoint = "telemetry", .status = 500}},
       .metrics = kCleanMetrics,
       .logged = {{"error\tunexpected response from Zorvik status message endpoint: 500", 1}},
       .tenant = kCleanTenant});
  cases.push_back(
      {.name = "TelemetryRefusedAfterAFailedRun",
       .falcon_faults = {Rule("token", {{"times", 0}, {"status", 500}})},
       .zorvik_faults = {{.endpoint = "telemetry", .status = 401}},
       .exit_code = 1,
       .msg = "IMPORT ABORTED; error creating crowdstrike client could not "
              "authenticate: unexpected response code while request Token: 500",
       .logged = {{"error\tunexpected response from Zorvik status message endpoint: 401", 1}},
       .tenant = kUntouchedTenant});
  // --- time-outs (every HTTP time limit scaled by 0.02: queries and tokens 1.2 s, writes 2.4 s,
  // the lookup 0.2 s, the report 1.2 s, the download zorvik.connectionTimeout 50 s -> 1 s) ---
  cases.push_back({.name = "TokenTimesOutOnce",
                   .falcon_faults = {Rule("token", {{"requests", {1}}, {"delay_ms", 2000}})},
                   .time_limit_scale = "0.02",
                   .metrics = kCleanMetrics,
                   .tenant = kCleanTenant});
  cases.push_back({.name = "QueryTimesOutOnce",
                   .falcon_faults = {Rule("query", {{"requests", {2}}, {"delay_ms", 2000}})},
                   .time_limit_scale = "0.02",
                   .metrics = kCleanMetrics,
                   .tenant = kCleanTenant,
                   .check = [](const RunOutcome& r, const testing::FalconSim&) {
                     EXPECT_THAT(r.out, HasSubstr("retry: 0 \n"));
                   }});
  cases.push_back(
      {.name = "CreateTimesOutOnce",
       // The attempt gives up at 2.4 s (status 408, no repeat by the request layer); the insert
       // loop tries again and stores the rows long before the late first request is applied.
       .falcon_faults = {Rule("create", {{"requests", {1}}, {"delay_ms", 6000}})},
       .time_limit_scale = "0.02",
       .metrics = kCleanMetrics,
       .tenant = kCleanTenant,
       .check = [](const RunOutcome& r, const testing::FalconSim& f) {
         EXPECT_EQ(Count(f, "create"), 2u);
         EXPECT_THAT(r.out, Not(HasSubstr("retry")));
       }});
  cases.push_back({.name = "UpdateTimesOutOnce",
                   .falcon_faults = {Rule("update", {{"requests", {1}}, {"delay_ms", 3500}})},
                   .time_limit_scale = "0.02",
                   .metrics = kCleanMetrics,
                   .tenant = kCleanTenant});
  cases.push_back({.name = "DeleteTimesOutOnce",
                   .falcon_faults = {Rule("delete", {{"requests", {1}}, {"delay_ms", 2000}})},
                   .time_limit_scale = "0.02",
                   .metrics = CleanWith({{"expired__success", 1}}),
                   .tenant = kCleanTenant});
  cases.push_back({.name = "LookupTimesOut",
                   .zorvik_faults = {{.endpoint = "head", .delay_ms = 1000}},
                   .time_limit_scale = "0.02",
                   .exit_code = 1,
                   .msg = "IMPORT ABORTED; error connecting Zorvik; got unexpected status code 408",
                   .tenant = kUntouchedTenant});
  cases.push_back({.name = "DownloadTimesOutBeforeTheHeadersOnce",
                   .zorvik_faults = {{.endpoint = "get", .delay_ms = 1500}},
                   .settings = {{"zorvik", {{"connectionTimeout", "50"}}}},
                   .time_limit_scale = "0.02",
                   .metrics = kCleanMetrics,
                   .tenant = kCleanTenant});
  cases.push_back(
      {.name = "DownloadTimesOutWhileCopying",
       .zorvik_faults = {{.endpoint = "get", .trickle_bytes = 64, .trickle_delay_ms = 300}},
       .settings = {{"zorvik", {{"connectionTimeout", "50"}}}},
       .time_limit_scale = "0.02",
       .exit_code = 1,
       .msg = "IMPORT ABORTED; dumping Zorvik feed: ",
       .tenant = kUntouchedTenant});
  cases.push_back(
      {.name = "TelemetryTimesOut",
       .zorvik_faults = {{.endpoint = "telemetry", .delay_ms = 2000}},
       .time_limit_scale = "0.02",
       .metrics = kCleanMetrics,
       .logged = {{"error\tunexpected response from Zorvik status message endpoint: 408", 1}},
       .tenant = kCleanTenant});
  return cases;
}

class FaultMatrix : public RunE2E, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void LoadScenario() {
    falcon.LoadTenant(json::array({
        TenantIndicator("t-own1", "domain", "own1.example"),
        TenantIndicator("t-own2", "domain", "own2.example"),
        TenantIndicator("t-other", "domain", "other.example", "OtherVendor"),
        TenantIndicator("t-expired", "domain", "expired.example", kTag,
                        {{"expiration", "2001-01-01T00:00:00Z"}}),
        TenantIndicator("t-revoked", "domain", "revoked.example"),
    }));
    feed_uri = zorvik.SetFeedContent(
        FeedLine("domain", "own1.example") + FeedLine("domain", "own2.example") +
        FeedLine("domain", "other.example") + FeedLine("domain", "n1.example") +
        FeedLine("domain", "n2.example") + FeedLine("ipv4", "192.0.2.10") +
        FeedLine("domain", "revoked.example", {{"instructionFeeder", "REVOKE"}}));
  }

  std::string feed_uri;
};

TEST_P(FaultMatrix, Run) {
  const FaultCase& c = GetParam();
  ini["crowdstrike"]["workerThreads"] = "1";
  for (const auto& [section, keys] : c.settings) {
    for (const auto& [key, value] : keys) ini[section][key] = value;
  }
  if (!c.falcon_config.is_null()) falcon.Configure(c.falcon_config);
  if (!c.time_limit_scale.empty()) env["ZF_TEST_TIME_LIMIT_SCALE"] = c.time_limit_scale;
  LoadScenario();
  for (const auto& rule : c.falcon_faults) falcon.AddFault(rule);
  for (const auto& fault : c.zorvik_faults) zorvik.AddFault(fault);

  auto run = Run(std::chrono::seconds(45));
  ASSERT_FALSE(run.timed_out) << run.log;
  EXPECT_EQ(run.exit_code, c.exit_code) << run.log;

  auto reports = zorvik.TelemetryReports();
  ASSERT_EQ(reports.size(), 1u) << run.log;
  const json& report = reports.front();
  EXPECT_THAT(report["msg"].get<std::string>(), StartsWith(c.msg));
  EXPECT_EQ(report["status"], c.exit_code == 0 ? "INFO" : "ERROR");
  const json& metrics = report["metrics"];
  for (const auto& [key, value] : c.metrics) {
    EXPECT_EQ(metrics.value(key, 0), value) << key << " in " << metrics.dump();
  }
  // The counters of the report are the ones of the log's metrics line.
  EXPECT_TRUE(std::any_of(run.entries.begin(), run.entries.end(), [](const std::string& e) {
    return e.starts_with("info\tMetrics report: ");
  }));
  EXPECT_TRUE(run.Logged(c.exit_code == 0 ? "info\t" + c.msg
                                          : "error\t" + report["msg"].get<std::string>()))
      << run.log;

  for (const auto& [text, times] : c.logged) {
    const auto n = std::count_if(run.entries.begin(), run.entries.end(), [&](const std::string& e) {
      return e.find(text) != std::string::npos;
    });
    if (times < 0) {
      EXPECT_GT(n, 0) << text << "\n" << run.log;
    } else {
      EXPECT_EQ(n, times) << text << "\n" << run.log;
    }
  }
  for (const auto& text : c.not_logged) EXPECT_THAT(run.log, Not(HasSubstr(text)));

  if (!c.tenant.empty()) {
    std::set<std::string> values;
    for (const auto& ioc : falcon.Tenant()) values.insert(ioc["value"].get<std::string>());
    EXPECT_EQ(values, c.tenant);
  }
  if (c.check) c.check(run, falcon);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zf::e2e

namespace zf::e2e {
namespace {

// Token renewal every 10 minutes (0.6 s at the test time scale) while a slow dump pages
// through three indicators one by one (about 2 s).
TEST_F(RunE2E, TokenRenewal) {
  struct Case {
    std::string name;
    int token_lifetime_s;  // falcon-sim's token lifetime (on its clock, which runs in real time)
    bool renewal_fails;
    int exit_code;
    std::string error;  // the mode's error line, "" when it succeeds
    bool expired_token_used;
  };
  const std::vector<Case> cases = {
      {"renewal refused, old token still valid", 1799, true, 0, "", false},
      {"renewal refused, old token expired", 1, true, 1,
       "error\tauthentication problem got response 401 from server", true},
      {"short-lived tokens renewed in time", 1, false, 0, "", false},
  };
  ini["modes"]["dumpAll"] = "true";
  ini["crowdstrike"]["SearchBulkSize"] = "1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    falcon.Reset();
    std::filesystem::remove(Path("zorvik.log"));
    falcon.Configure({{"token_lifetime_s", c.token_lifetime_s}});
    falcon.LoadTenant(json::array({TenantIndicator("t-1", "domain", "one.example"),
                                   TenantIndicator("t-2", "domain", "two.example"),
                                   TenantIndicator("t-3", "domain", "three.example")}));
    falcon.AddFault({{"endpoint", "query"}, {"times", 0}, {"delay_ms", 500}});
    if (c.renewal_fails) {
      falcon.AddFault({{"endpoint", "token"}, {"first", 2}, {"times", 0}, {"status", 500}});
    }
    auto run = Run(std::chrono::seconds(30));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.log;
    const auto dumped =
        std::count_if(run.entries.begin(), run.entries.end(),
                      [](const std::string& e) { return e.starts_with("info\tAPI entry\t"); });
    if (c.error.empty()) {
      EXPECT_EQ(dumped, 3) << run.log;
    } else {
      EXPECT_LT(dumped, 3) << run.log;
      EXPECT_TRUE(run.Logged(c.error)) << run.log;
    }
    const auto refresh_failures = std::count(
        run.entries.begin(), run.entries.end(),
        "error\tFailed to refresh auth token\t{\"error\": \"unexpected response code while "
        "request Token: 500\"}");
    if (c.renewal_fails) {
      EXPECT_GE(refresh_failures, 1) << run.log;
    } else {
      EXPECT_EQ(refresh_failures, 0) << run.log;
      EXPECT_GE(falcon.RequestLog("token").size(), 2u) << "renewed at least once";
    }
    bool expired_used = false;
    for (const auto& q : falcon.RequestLog("query")) expired_used |= q["auth"] == "expired";
    EXPECT_EQ(expired_used, c.expired_token_used);
  }
}

}  // namespace
}  // namespace zf::e2e
