// falcon-sim as an oracle for creating, updating and deleting indicators: per-row results,
// duplicates, type and tenant limits, validation, and deletes by id.
#include <gtest/gtest.h>

#include "support/falcon_sim_harness.h"

namespace zf::testing {
namespace {

using nlohmann::json;

constexpr const char* kTag = "Zorvik_CSFALCONAPIV1";

// Pads n in hex to 64 digits, so Sha(1) is 63 zeros and a 1. Nothing is hashed: the result only
// has the length and alphabet of a SHA-256 value, and distinct non-negative n give distinct
// values. The 65th byte of the buffer holds the terminating null.
std::string Sha(int n) {
  char buf[65];
  std::snprintf(buf, sizeof(buf), "%064x", n);
  return buf;
}

// Gives a complete indicator that a test can send as it is or spoil in one field. The value is not
// checked against the type here, so a test can pair them wrongly on purpose.
json Indicator(const std::string& type, const std::string& value) {
  return {{"type", type},           {"value", value},          {"source", kTag},
          {"action", "detect"},     {"severity", "high"},      {"platforms", {"windows"}},
          {"host_groups", nullptr}, {"applied_globally", true}};
}

// Holds one simulator and the token used for its API calls. Both are empty until Start() has run,
// so each test calls it first. GoogleTest builds a new fixture object per test, so no indicators
// carry over from one test to the next.
class FalconSimWriteTest : public ::testing::Test {
 protected:
  // Called by the tests and not from SetUp(), because the limits go in when the simulator is
  // constructed and differ between tests. Setting the clock to a fixed moment keeps the
  // expirations written in the tests past or future whatever day they run.
  void Start(FalconSimOptions options = {}) {
    sim_ = std::make_unique<FalconSim>(options);
    sim_->SetClock("2030-06-01T00:00:00Z");
    token_ = sim_->FetchToken();
  }

  // Wraps the indicators in the body that both POST and PATCH take and returns the HTTP status
  // with the parsed answer. If the transport fails, the test is marked as failed and the caller
  // gets status 0 with a null document, so the empty result is never dereferenced.
  std::pair<int, json> Send(const std::string& method, const json& indicators) {
    json body{{"comment", "Zorvik Import"}, {"indicators", indicators}};
    auto res = sim_->Api(method, "/iocs/entities/indicators/v1", token_, body.dump());
    EXPECT_TRUE(res);
    return {res ? res->status : 0, res ? json::parse(res->body) : json()};
  }

  // Keeps the order of the answer, so index i is the message of row i. In these tests an empty
  // message marks a row that succeeded.
  std::vector<std::string> Messages(const json& body) {
    std::vector<std::string> out;
    for (const auto& row : body["resources"]) out.push_back(row["message"]);
    return out;
  }

  std::unique_ptr<FalconSim> sim_;
  std::string token_;
};

TEST_F(FalconSimWriteTest, CreateAnswersOneRowPerIndicator) {
  Start();
  // Rows 0, 1 and 6 are good. Row 2 repeats row 1 in other letter case, and rows 3 to 5 carry a
  // malformed hash, no type, and an IPv4 part above 255. The checks below go by index, so the
  // answer must keep the order sent.
  auto [status, body] =
      Send("POST", json::array({Indicator("sha256", Sha(1)), Indicator("domain", "Evil.example"),
                                Indicator("domain", "evil.EXAMPLE"), Indicator("md5", "not-a-hash"),
                                json{{"value", "no-type.example"}}, Indicator("ipv4", "10.0.0.300"),
                                Indicator("ipv6", "2001:db8::1")}));
  EXPECT_EQ(status, 400);  // some rows failed
  ASSERT_EQ(body["resources"].size(), 7u);
  EXPECT_EQ(body["resources"][0]["message"], "");
  EXPECT_EQ(body["resources"][0]["row"], 0);
  EXPECT_EQ(body["resources"][0]["id"].get<std::string>().size(), 64u);
  EXPECT_EQ(body["resources"][0]["created_by"], "falcon-sim-test-client");
  EXPECT_EQ(body["resources"][1]["message"], "");
  // The earlier row is in the same request, so duplicates are looked for within a batch as well as
  // in the tenant, and letter case does not count. The answer still repeats the value exactly as
  // it was sent.
  EXPECT_TRUE(Messages(body)[2].starts_with("Warning: Duplicate type")) << Messages(body)[2];
  EXPECT_EQ(body["resources"][2]["value"], "evil.EXAMPLE");
  for (int row : {3, 4, 5}) {
    EXPECT_EQ(body["resources"][row]["message_type"], "error") << row;
    EXPECT_FALSE(Messages(body)[static_cast<std::size_t>(row)].empty()) << row;
  }
  // A good row after the failed ones is still created; errors neither stop the batch nor roll it
  // back.
  EXPECT_EQ(body["resources"][6]["message"], "");
  EXPECT_TRUE(body["errors"].empty());
  // Left are Sha(1), Evil.example and the IPv6 address. Rows with a warning or an error store
  // nothing.
  EXPECT_EQ(sim_->Tenant().size(), 3u);

  // An all-good create answers 201; an existing type and value is a duplicate again.
  auto [again_status, again] =
      Send("POST", json::array({Indicator("sha256", Sha(1)), Indicator("sha256", Sha(2))}));
  // A duplicate is only a warning, so it does not turn the answer into a 400 the way an error row
  // does.
  EXPECT_EQ(again_status, 201);
  EXPECT_TRUE(Messages(again)[0].starts_with("Warning: Duplicate type"));
  EXPECT_EQ(Messages(again)[1], "");
}

TEST_F(FalconSimWriteTest, CreateRefusesBadBodiesAndBadFields) {
  Start();
  // None of these bodies offers a row to report on: no JSON, no object, no list, a null list, an
  // empty list. The reason therefore has to stand in the top-level errors, while the bad fields
  // further down are reported in their own row.
  for (const std::string& body :
       {std::string("not json"), std::string("[]"), std::string(R"({"comment":"x"})"),
        std::string(R"({"indicators":null})"), std::string(R"({"indicators":[]})")}) {
    auto res = sim_->Api("POST", "/iocs/entities/indicators/v1", token_, body);
    EXPECT_EQ(res->status, 400) << body;
    EXPECT_FALSE(json::parse(res->body)["errors"].empty()) << body;
  }
  // One spoiled indicator and the field that its answer row must name.
  struct Case {
    json indicator;
    std::string field;
  };
  json past = Indicator("sha256", Sha(3));
  // One second before the clock that Start() sets.
  past["expiration"] = "2030-05-31T23:59:59.000Z";
  json bad_platform = Indicator("sha256", Sha(3));
  bad_platform["platforms"] = {"amiga"};
  json bad_action = Indicator("sha256", Sha(3));
  bad_action["action"] = "explode";
  json bad_time = Indicator("sha256", Sha(3));
  bad_time["expiration"] = "tomorrow";
  json wrong_json_type = Indicator("sha256", Sha(3));
  wrong_json_type["tags"] = "a,b";
  // Most cases reuse Sha(3), so a refused row must leave nothing behind, or a later case would
  // meet it as a duplicate. The last two cases have no value at all and a type that is not
  // accepted.
  for (const Case& c :
       {Case{past, "expiration"}, Case{bad_platform, "platforms"}, Case{bad_action, "action"},
        Case{bad_time, "expiration"}, Case{wrong_json_type, "tags"},
        Case{json{{"type", "md5"}}, "value"}, Case{Indicator("url", "http://x"), "type"}}) {
    auto [status, body] = Send("POST", json::array({c.indicator}));
    EXPECT_EQ(status, 400) << c.indicator.dump();
    EXPECT_EQ(body["resources"][0]["field_name"], c.field) << c.indicator.dump();
  }
  json future = Indicator("sha256", Sha(4));
  // Midnight at two hours ahead of UTC is 22:00 on the day before, so the answer must show June 3.
  // It also comes back in one fixed layout, with six decimals and Z.
  future["expiration"] = "2030-06-04T00:00:00.000+02:00";
  auto [status, body] = Send("POST", json::array({future}));
  EXPECT_EQ(status, 201);
  EXPECT_EQ(body["resources"][0]["expiration"], "2030-06-03T22:00:00.000000Z");
}

TEST_F(FalconSimWriteTest, PerTypeLimitsGiveLimitRowsNamingTheType) {
  FalconSimOptions options;
  // A limit of 0 allows no indicator of that type; it does not mean unlimited. Types without an
  // entry, such as md5 here, are not held back in this test.
  options.type_limits = {{"sha256", 2}, {"ipv4", 0}};
  Start(options);
  // The limit is applied row by row: two sha256 rows fill it and the third is refused, yet the md5
  // row after it still goes in.
  auto [status, body] =
      Send("POST", json::array({Indicator("sha256", Sha(1)), Indicator("sha256", Sha(2)),
                                Indicator("sha256", Sha(3)), Indicator("md5", Sha(1).substr(0, 32)),
                                Indicator("ipv4", "10.0.0.1")}));
  EXPECT_EQ(status, 400);
  auto messages = Messages(body);
  EXPECT_EQ(messages[0], "");
  EXPECT_EQ(messages[1], "");
  EXPECT_TRUE(messages[2].starts_with("Limit of")) << messages[2];
  EXPECT_NE(messages[2].find("sha256"), std::string::npos);
  EXPECT_EQ(messages[3], "");
  EXPECT_TRUE(messages[4].starts_with("Limit of")) << messages[4];
  EXPECT_NE(messages[4].find("ipv4"), std::string::npos);
  // Deleting makes room again.
  std::string id = body["resources"][0]["id"];
  // The answer is not checked here. The next create proves the delete, since Sha(3) was refused
  // above and fits only once the sha256 count has gone from 2 to 1.
  sim_->Api("DELETE", "/iocs/entities/indicators/v1?ids=" + id, token_);
  EXPECT_EQ(Messages(Send("POST", json::array({Indicator("sha256", Sha(3))})).second)[0], "");
}

TEST_F(FalconSimWriteTest, TenantLimitRefusesTheWholeBatchWithATopLevelError) {
  FalconSimOptions options;
  options.tenant_limit = 3;
  Start(options);
  EXPECT_EQ(
      Send("POST", json::array({Indicator("sha256", Sha(1)), Indicator("sha256", Sha(2))})).first,
      201);
  // Two stored and two new make 4, over the limit of 3. One of them would still fit, but the batch
  // is refused as a whole: no rows are answered and the tenant stays at 2, unlike the limits by
  // type, which work row by row.
  auto [status, body] =
      Send("POST", json::array({Indicator("sha256", Sha(3)), Indicator("sha256", Sha(4))}));
  EXPECT_EQ(status, 400);
  ASSERT_EQ(body["errors"].size(), 1u);
  // The text speaks of 1 million although this test set the limit to 3, so only its beginning is
  // compared.
  EXPECT_TRUE(body["errors"][0]["message"].get<std::string>().starts_with("Limit of 1 million"));
  EXPECT_TRUE(body["resources"].empty());
  EXPECT_EQ(sim_->Tenant().size(), 2u);
  // Duplicates do not count against the limit.
  EXPECT_EQ(
      Send("POST", json::array({Indicator("sha256", Sha(1)), Indicator("sha256", Sha(3))})).first,
      201);
}

TEST_F(FalconSimWriteTest, UpdateChangesTheNamedIndicators) {
  Start();
  auto [created_status, created] = Send("POST", json::array({Indicator("domain", "a.example")}));
  ASSERT_EQ(created_status, 201);
  std::string id = created["resources"][0]["id"];
  // Puts ten seconds between created_on and modified_on. The prefix 00:00:1 checked below covers
  // seconds 10 to 19, which leaves room for the real time the test takes.
  sim_->AdvanceClock(10);
  // No new token is fetched afterwards, so the PATCH requests go out with the one obtained under
  // the former credentials.
  sim_->Configure({{"client_id", "updater"}, {"client_secret", "s2"}});
  // Tokens stay valid when the credentials change; they name who obtained them.
  json change{{"id", id},
              {"type", "domain"},
              {"value", "a.example"},
              {"severity", "low"},
              {"action", ""},
              {"host_groups", nullptr},
              {"tags", {"t1"}},
              {"expiration", "2030-07-01T00:00:00.000Z"},
              {"source", kTag}};
  // Only the first row can be applied. The second has a type and a value but no id, and these do
  // not stand in for it; the third has an id that was not handed out here. The good row takes
  // effect although the answer is 400.
  auto [status, body] =
      Send("PATCH", json::array({change, json{{"type", "domain"}, {"value", "b.example"}},
                                 json{{"id", std::string(64, 'f')}}}));
  EXPECT_EQ(status, 400);
  auto messages = Messages(body);
  EXPECT_EQ(messages[0], "");
  EXPECT_EQ(body["resources"][1]["field_name"], "id");
  EXPECT_EQ(body["resources"][2]["field_name"], "id");
  json stored = sim_->Tenant()[0];
  EXPECT_EQ(stored["severity"], "low");
  EXPECT_EQ(stored["action"], "detect");  // an empty text leaves the field as it was
  EXPECT_EQ(stored["tags"], json({"t1"}));
  // The change did not mention platforms, so they must be as they were created.
  EXPECT_EQ(stored["platforms"], json({"windows"}));
  EXPECT_EQ(stored["expiration"], "2030-07-01T00:00:00.000000Z");
  // The simulator clock runs on from where the test put it.
  EXPECT_TRUE(stored["modified_on"].get<std::string>().starts_with("2030-06-01T00:00:1"));
  EXPECT_NE(stored["created_on"], stored["modified_on"]);

  // An id and one field are enough for an update. Success is 200 here, where a create answers 201.
  auto [ok_status, ok] = Send("PATCH", json::array({json{{"id", id}, {"severity", "medium"}}}));
  EXPECT_EQ(ok_status, 200);
  EXPECT_EQ(ok["resources"][0]["severity"], "medium");
}

TEST_F(FalconSimWriteTest, DeleteTakesRepeatedAndCommaSeparatedIds) {
  Start();
  json batch = json::array();
  for (int i = 0; i < 1900; ++i) batch.push_back(Indicator("sha256", Sha(i)));
  auto [status, created] = Send("POST", batch);
  ASSERT_EQ(status, 201);
  std::vector<std::string> ids;
  for (const auto& row : created["resources"]) ids.push_back(row["id"]);

  // Names ids in both forms at once: two joined by a comma, then repeated parameters with one id
  // from outside the batch and ids[0] a second time. The answer must list each deleted id once, in
  // the order asked, and report no error for the other two mentions.
  auto res = sim_->Api("DELETE",
                       "/iocs/entities/indicators/v1?ids=" + ids[0] + "," + ids[1] +
                           "&ids=" + std::string(64, '0') + "&ids=" + ids[2] + "&ids=" + ids[0],
                       token_);
  ASSERT_EQ(res->status, 200);
  json body = json::parse(res->body);
  EXPECT_EQ(body["resources"], json({ids[0], ids[1], ids[2]}));
  EXPECT_TRUE(body["errors"].empty());

  // A whole page of ids in one request line (about 130 KB).
  std::string query;
  // Starts at 3 because the first three are already gone. The remaining 1897 ids take 69 bytes
  // each with "&ids=", less one for the first, which makes 130892 bytes.
  for (std::size_t i = 3; i < ids.size(); ++i) query += (i == 3 ? "ids=" : "&ids=") + ids[i];
  auto page = sim_->Api("DELETE", "/iocs/entities/indicators/v1?" + query, token_);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(json::parse(page->body)["resources"].size(), 1897u);
  EXPECT_TRUE(sim_->Tenant().empty());

  // Leaving out ids is an error, but naming an id that is already deleted is not: it answers 200
  // with an empty list, so a delete can be repeated.
  EXPECT_EQ(sim_->Api("DELETE", "/iocs/entities/indicators/v1", token_)->status, 400);
  auto unknown = sim_->Api("DELETE", "/iocs/entities/indicators/v1?ids=" + ids[0], token_);
  EXPECT_EQ(unknown->status, 200);
  EXPECT_TRUE(json::parse(unknown->body)["resources"].empty());
}

// The byte tallies the benchmarks read: every request body in, every answer body out, by
// endpoint, until the log is cleared.
TEST_F(FalconSimWriteTest, StatsAddUpTheBodiesEachEndpointReceivedAndSent) {
  Start();
  // The form that FetchToken() posted within Start(). It is kept to show at the end that the other
  // calls add nothing to the token tally.
  const std::size_t token_form = sim_->Stats()["bytes"]["token"]["received"].get<std::size_t>();
  EXPECT_GT(token_form, 0u);
  json body{{"comment", "Zorvik Import"},
            {"indicators", json::array({Indicator("sha256", Sha(1)), Indicator("md5", "bad")})}};
  // Sent through Api() and not Send(), because the raw length of the answer is needed and Send()
  // returns it parsed. One row is bad on purpose, so the tally is checked on an answer that
  // reports a failure.
  auto created = sim_->Api("POST", "/iocs/entities/indicators/v1", token_, body.dump());
  ASSERT_TRUE(created);
  auto page = sim_->Api("GET", "/iocs/combined/indicator/v1?limit=10", token_);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const json bytes = sim_->Stats()["bytes"];
  EXPECT_EQ(bytes["create"]["received"], body.dump().size());
  EXPECT_EQ(bytes["create"]["sent"], created->body.size());
  EXPECT_EQ(bytes["query"]["received"], 0u);
  EXPECT_EQ(bytes["query"]["sent"], page->body.size());
  EXPECT_EQ(bytes["token"]["received"], token_form);
  EXPECT_EQ(bytes["update"]["sent"], 0u);
  sim_->ClearRequestLog();
  EXPECT_EQ(sim_->Stats()["bytes"]["create"]["sent"], 0u);
}

TEST_F(FalconSimWriteTest, LoadAcceptsNdjsonAndRefusesBadDocumentsWithoutChange) {
  Start();
  sim_->LoadTenantText(R"({"type":"domain","value":"a.example","source":"x"}
{"type":"domain","value":"b.example","source":"x","expiration":"2031-01-01T00:00:00Z"}
)");
  EXPECT_EQ(sim_->Tenant().size(), 2u);
  // The first text has a good line before the broken one, the second repeats an id, and the third
  // has tags that are no list. The first one shows that lines read before the error are not kept.
  for (const std::string& bad :
       {std::string("{\"type\":\"domain\"}\nnot json\n"),
        std::string("[{\"id\":\"1\"},{\"id\":\"1\"}]"), std::string("[{\"tags\":5}]")}) {
    EXPECT_THROW(sim_->LoadTenantText(bad), std::runtime_error) << bad;
    // With true as second argument the records are added to the tenant, as the load after this
    // loop shows by going from 2 to 3. A refused document must leave the tenant alone in both
    // modes.
    EXPECT_THROW(sim_->LoadTenantText(bad, true), std::runtime_error) << bad;
    EXPECT_EQ(sim_->Tenant().size(), 2u) << bad;
  }
  sim_->LoadTenant(json::array({{{"type", "md5"}, {"value", Sha(1).substr(0, 32)}}}), true);
  EXPECT_EQ(sim_->Tenant().size(), 3u);
  sim_->Reset();
  EXPECT_TRUE(sim_->Tenant().empty());
}

}  // namespace
}  // namespace zf::testing
