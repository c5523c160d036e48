// falcon-sim as an oracle for faults: scripted statuses per endpoint and request number,
// delays, spoiled bodies and broken connections.
#include <gtest/gtest.h>

#include "support/falcon_sim_harness.h"

namespace zf::testing {
namespace {

using nlohmann::json;

// Scripts failures into the simulator and checks that they strike the chosen requests and spare
// the others. A rule names an endpoint and picks requests by their number there, through `first`
// and `times` or a `requests` list. SetUp fetches the token before it clears the log, so that the
// token request does not count against a test's rules. Tests then add rules, send requests in a
// fixed order and read the results and the log; a null result means that the connection gave no
// usable answer.
const std::string kQuery = "/iocs/combined/indicator/v1?limit=10";

class FalconSimFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<FalconSim>();
    token_ = sim_->FetchToken();
    sim_->ClearRequestLog();  // request numbers start again at 1
  }

  // Gives -1 when no answer came, so a broken connection shows up as a wrong status instead of a
  // null dereference.
  int QueryStatus() {
    auto res = sim_->Api("GET", kQuery, token_);
    return res ? res->status : -1;
  }

  std::unique_ptr<FalconSim> sim_;
  std::string token_;
};

TEST_F(FalconSimFaultTest, StatusFaultsHitTheScriptedRequestNumbersOfOneEndpoint) {
  // Covers requests 2 and 3: two in a row from the second on.
  sim_->AddFault({{"endpoint", "query"}, {"first", 2}, {"times", 2}, {"status", 503}});
  sim_->AddFault({{"endpoint", "query"}, {"requests", {5}}, {"status", 429}});
  // Must leave the queries alone. With neither `first` nor `times` given, it strikes the first
  // delete request below.
  sim_->AddFault({{"endpoint", "delete"}, {"status", 500}});
  std::vector<int> statuses;
  for (int i = 0; i < 6; ++i) statuses.push_back(QueryStatus());
  EXPECT_EQ(statuses, (std::vector<int>{200, 503, 503, 200, 429, 200}));

  auto log = sim_->RequestLog("query");
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1]["number"], 2);
  EXPECT_EQ(log[1]["status"], 503);
  EXPECT_EQ(log[1]["fault"]["status"], 503);
  EXPECT_FALSE(log[0].contains("fault"));

  auto faulted = sim_->Api("GET", kQuery, token_);  // request 7: no rule
  EXPECT_EQ(faulted->status, 200);
  auto del = sim_->Api("DELETE", "/iocs/entities/indicators/v1?ids=x", token_);
  EXPECT_EQ(del->status, 500);
  json body = json::parse(del->body);
  EXPECT_EQ(body["errors"][0]["code"], 500);
  EXPECT_TRUE(body["meta"].contains("trace_id"));
}

TEST_F(FalconSimFaultTest, EveryStatusTheClientHandlesCanBeScripted) {
  for (int status : {429, 500, 503, 401, 400, 404, 408}) {
    // The rule of the previous round has no end and matches the query too, so it has to go before
    // the next status can show.
    sim_->ClearFaults();
    // `times` 0 sets no upper end, so the rule still strikes when the query number has passed 1.
    sim_->AddFault({{"endpoint", "*"}, {"times", 0}, {"status", status}, {"message", "scripted"}});
    auto res = sim_->Api("GET", kQuery, token_);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(json::parse(res->body)["errors"][0]["message"], "scripted");
    if (status == 429) {
      EXPECT_TRUE(res->has_header("X-RateLimit-RetryAfter"));
    }
  }
}

TEST_F(FalconSimFaultTest, FaultedWritesTakeNoEffectUnlessAsked) {
  json body{{"indicators", {{{"type", "domain"}, {"value", "a.example"}, {"source", "s"}}}}};
  sim_->AddFault({{"endpoint", "create"}, {"status", 500}});
  // `apply` lets the second create take effect before its answer is dropped; without it a faulted
  // write stores nothing, as the first one shows.
  sim_->AddFault({{"endpoint", "create"}, {"first", 2}, {"body", "drop"}, {"apply", true}});
  EXPECT_EQ(sim_->Api("POST", "/iocs/entities/indicators/v1", token_, body.dump())->status, 500);
  EXPECT_TRUE(sim_->Tenant().empty());
  // The answer is lost but the indicator was stored, as after a timeout at the real service.
  EXPECT_FALSE(sim_->Api("POST", "/iocs/entities/indicators/v1", token_, body.dump()));
  EXPECT_EQ(sim_->Tenant().size(), 1u);
  EXPECT_EQ(sim_->RequestLog("create")[1]["status"], 0);
}

TEST_F(FalconSimFaultTest, SpoiledBodiesAndBrokenConnections) {
  // Each rule is tied to one request number, so the queries below have to stay in this order.
  sim_->AddFault({{"endpoint", "query"}, {"requests", {1}}, {"body", "truncated"}});
  sim_->AddFault({{"endpoint", "query"}, {"requests", {2}}, {"body", "malformed"}});
  sim_->AddFault({{"endpoint", "query"}, {"requests", {3}}, {"body", "empty"}});
  sim_->AddFault({{"endpoint", "query"}, {"requests", {4}}, {"body", "cut"}});
  sim_->AddFault({{"endpoint", "query"}, {"requests", {5}}, {"body", "drop"}});
  sim_->AddFault({{"endpoint", "query"},
                  {"requests", {6}},
                  {"raw_body", R"({"resources":"x"})"},
                  {"headers", {{"X-Extra", "1"}}}});

  auto truncated = sim_->Api("GET", kQuery, token_);
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->status, 200);
  EXPECT_FALSE(json::accept(truncated->body));
  EXPECT_TRUE(truncated->body.starts_with("{\""));

  auto malformed = sim_->Api("GET", kQuery, token_);
  ASSERT_TRUE(malformed);
  EXPECT_FALSE(json::accept(malformed->body));

  auto empty = sim_->Api("GET", kQuery, token_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_TRUE(empty->body.empty());

  EXPECT_FALSE(sim_->Api("GET", kQuery, token_));  // cut: fewer bytes than announced
  EXPECT_FALSE(sim_->Api("GET", kQuery, token_));  // dropped without an answer

  // Valid JSON of the wrong shape: `resources` is a string where a normal answer has a list.
  auto raw = sim_->Api("GET", kQuery, token_);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 200);
  EXPECT_EQ(raw->body, R"({"resources":"x"})");
  EXPECT_EQ(raw->get_header_value("X-Extra"), "1");

  EXPECT_EQ(QueryStatus(), 200);
}

TEST_F(FalconSimFaultTest, DelayHoldsTheAnswerLongEnoughForAClientTimeout) {
  sim_->AddFault({{"endpoint", "token"}, {"delay_ms", 1500}});
  auto client = sim_->NewClient();
  // Zero seconds plus 300,000 microseconds, well under the 1,500 ms delay, so the client gives up
  // first.
  client->set_read_timeout(0, 300'000);
  auto res = client->Post("/oauth2/token",
                          "client_id=falcon-sim-test-client&client_secret=falcon-sim-test-secret"
                          "&grant_type=client_credentials",
                          "application/x-www-form-urlencoded");
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Read);
  // Other connections are served meanwhile, and the next token request is not delayed.
  EXPECT_EQ(QueryStatus(), 200);
  EXPECT_FALSE(sim_->FetchToken().empty());
}

TEST_F(FalconSimFaultTest, RulesAreCheckedAndCanBeGivenAtStart) {
  // Each entry breaks one rule: an unknown endpoint, a status out of range, an unknown body kind,
  // a `first` below 1, a misspelled key, and a negative `times` inside a list of rules.
  for (const json& bad :
       {json{{"endpoint", "nowhere"}}, json{{"status", 42}}, json{{"body", "odd"}},
        json{{"first", 0}}, json{{"stauts", 500}}, json::array({json{{"times", -1}}})}) {
    EXPECT_THROW(sim_->AddFault(bad), std::runtime_error) << bad.dump();
  }
  EXPECT_TRUE(sim_->Control("GET", "/_sim/faults").empty());

  FalconSimOptions options;
  options.faults = {json{{"endpoint", "token"}, {"status", 503}}};
  FalconSim started(options);
  // The rule is in force from the first request and strikes once, so the second fetch succeeds.
  EXPECT_THROW(started.FetchToken(), std::runtime_error);
  EXPECT_FALSE(started.FetchToken().empty());
}

TEST_F(FalconSimFaultTest, UnknownPathsAreLoggedAs404) {
  auto res = sim_->Api("GET", "/iocs/queries/indicators/v1", token_);
  EXPECT_EQ(res->status, 404);
  // Requests that match no known endpoint are logged and counted under `other`.
  auto log = sim_->RequestLog("other");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/iocs/queries/indicators/v1");
  EXPECT_EQ(sim_->Stats()["requests"]["other"], 1);
}

}  // namespace
}  // namespace zf::testing
