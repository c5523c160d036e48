// falcon-sim as an oracle for the combined indicator query: filters, escaping, paging with
// the after cursor, page limits and computed expiry.
#include <gtest/gtest.h>

#include "support/falcon_sim_harness.h"

namespace zf::testing {
namespace {

using nlohmann::json;

// Loads indicators into the simulator and checks what the combined query makes of them: filter
// matching and refusal, paging with a cursor, page limits, computed expiry, and the exact form of
// the JSON. The fixture gives each test a fresh simulator with its clock set to a fixed time. A
// filter goes through Filtered, which percent-encodes it, and then Query, which sends it and
// checks the status; Values reduces the page to its indicator values. Tests use Api or a client of
// their own where they need other endpoints, the raw body or one lasting connection.
constexpr const char* kTag = "Zorvik_CSFALCONAPIV1";

// Percent-encodes a query component the way the feeder does.
std::string Encode(const std::string& text) {
  std::string out;
  // std::isalnum is undefined for negative values other than EOF, which bytes above 0x7F would be
  // in a signed char.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      // A space becomes '+', so a real '+' must take the branch below and go out as %2B; sent raw,
      // it would be read back as a space and break the filter.
      out.push_back('+');
    } else {
      char buf[4];
      std::snprintf(buf, sizeof(buf), "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class FalconSimQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<FalconSim>();
    // Comes before the token is fetched, so that the token's lifetime counts from this time. The
    // expirations in the tests lie on either side of it.
    sim_->SetClock("2030-06-01T00:00:00Z");
    token_ = sim_->FetchToken();
  }

  // Answers the combined query; the test fails when the status is not `status`.
  json Query(const std::string& query, int status = 200) {
    auto res = sim_->Api("GET", "/iocs/combined/indicator/v1?" + query, token_);
    EXPECT_TRUE(res);
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value, so
    // a missing answer is handled here with a null json.
    if (!res) return json();
    EXPECT_EQ(res->status, status) << query << " -> " << res->body;
    return json::parse(res->body);
  }

  // An empty filter is sent as `filter=` and matches everything. The limit of 100 keeps the small
  // tenants of these tests on a single page.
  json Filtered(const std::string& filter) {
    return Query("filter=" + Encode(filter) + "&limit=100");
  }

  // Keeps the order of the page, so comparing the list also checks the listing order. Needs a page
  // with `resources`: the lookup is on a const json, which cannot add a missing member.
  std::vector<std::string> Values(const json& page) {
    std::vector<std::string> out;
    for (const auto& r : page["resources"]) out.push_back(r["value"]);
    return out;
  }

  std::unique_ptr<FalconSim> sim_;
  // Not renewed automatically: a test that moves the clock past the token's lifetime has to fetch
  // another.
  std::string token_;
};

TEST_F(FalconSimQueryTest, FiltersOnSourceTypeValueAndExpired) {
  // Two entries share the value evil.example under different types. At the clock's 1 June, the
  // expiration of 1 May has passed, that of 1 July has not, and entries without one count as not
  // expired.
  sim_->LoadTenant(json::array({
      {{"type", "domain"}, {"value", "evil.example"}, {"source", kTag}},
      {{"type", "domain"},
       {"value", "Other.Example"},
       {"source", kTag},
       {"expiration", "2030-05-01T00:00:00Z"}},
      {{"type", "md5"},
       {"value", "d41d8cd98f00b204e9800998ecf8427e"},
       {"source", "another-vendor"}},
      {{"type", "all_subdomains"},
       {"value", "evil.example"},
       {"source", kTag},
       {"expiration", "2030-07-01T00:00:00Z"}},
  }));
  struct Case {
    std::string filter;
    std::vector<std::string> values;
  };
  // Matching ignores letter case but compares whole texts, so a value or source that is cut short
  // finds nothing. Results follow load order. Double quotes, single quotes and bare words are
  // accepted.
  for (const Case& c : {
           Case{"",
                {"evil.example", "Other.Example", "d41d8cd98f00b204e9800998ecf8427e",
                 "evil.example"}},
           Case{"source:\"Zorvik_CSFALCONAPIV1\"",
                {"evil.example", "Other.Example", "evil.example"}},
           Case{"source:'zorvik_csfalconapiv1'", {"evil.example", "Other.Example", "evil.example"}},
           Case{"source:\"Zorvik_CSFALCONAPIV1\"+expired:\"true\"", {"Other.Example"}},
           Case{"source:\"Zorvik_CSFALCONAPIV1\"+expired:false", {"evil.example", "evil.example"}},
           Case{"value:\"other.example\"", {"Other.Example"}},
           Case{"source:\"Zorvik_CSFALCONAPIV1\"+value:\"evil.example\"+type:\"domain\"",
                {"evil.example"}},
           Case{"type:\"all_subdomains\"+value:\"EVIL.example\"", {"evil.example"}},
           Case{"source:\"another-vendor\"+type:\"domain\"", {}},
           Case{"value:\"evil.exampl\"", {}},
           Case{"source:\"Zorvik\"", {}},
       }) {
    json page = Filtered(c.filter);
    EXPECT_EQ(Values(page), c.values) << c.filter;
    EXPECT_EQ(page["meta"]["pagination"]["total"], c.values.size()) << c.filter;
  }
}

TEST_F(FalconSimQueryTest, PartialMatchModeMatchesPartsOfSourceAndValue) {
  // Only the first and last entries equal the filter in both source and value. The second merely
  // contains the value and the third merely contains the source, so they appear in partial mode
  // alone.
  sim_->LoadTenant(json::array({
      {{"type", "domain"}, {"value", "evil.com"}, {"source", kTag}},
      {{"type", "domain"}, {"value", "NotEvil.com"}, {"source", kTag}},
      {{"type", "domain"}, {"value", "evil.com"}, {"source", std::string(kTag) + "_old"}},
      {{"type", "all_subdomains"}, {"value", "evil.com"}, {"source", kTag}},
  }));
  const std::string filter = std::string("source:\"") + kTag + "\"+value:\"evil.com\"";
  EXPECT_EQ(Values(Filtered(filter)), (std::vector<std::string>{"evil.com", "evil.com"}));
  sim_->Configure({{"partial_match", true}});
  auto page = Filtered(filter);
  EXPECT_EQ(Values(page),
            (std::vector<std::string>{"evil.com", "NotEvil.com", "evil.com", "evil.com"}));
  EXPECT_EQ(page["meta"]["pagination"]["total"], 4);
  // Types still compare whole.
  EXPECT_EQ(Values(Filtered(filter + "+type:\"domain\"")).size(), 3u);
  EXPECT_EQ(sim_->Configure(json::object())["partial_match"], true);
}

TEST_F(FalconSimQueryTest, BackslashEscapesQuoteAndBackslashInsideLiterals) {
  sim_->LoadTenant(json::array({
      {{"type", "domain"}, {"value", "a\"b.example"}, {"source", kTag}},
      {{"type", "domain"}, {"value", "c\\d.example"}, {"source", kTag}},
      {{"type", "domain"}, {"value", "e'f.example"}, {"source", kTag}},
      {{"type", "domain"}, {"value", "g+h.example"}, {"source", kTag}},
  }));
  struct Case {
    std::string filter;
    std::vector<std::string> values;
  };
  for (const Case& c : {
           Case{R"(value:"a\"b.example")", {"a\"b.example"}},
           Case{R"(value:'a"b.example')", {"a\"b.example"}},
           Case{R"(value:"c\\d.example")", {"c\\d.example"}},
           Case{R"(value:'e\'f.example')", {"e'f.example"}},
           Case{R"(value:"e'f.example")", {"e'f.example"}},
           Case{R"(source:"Zorvik_CSFALCONAPIV1"+value:"g+h.example")", {"g+h.example"}},
           Case{R"(value:"c\d.example")", {}},  // the backslash only makes 'd' literal
       }) {
    EXPECT_EQ(Values(Filtered(c.filter)), c.values) << c.filter;
  }
}

TEST_F(FalconSimQueryTest, RefusesFiltersOutsideTheSupportedLanguage) {
  // What is supported is a known field compared for equality, joined to others by '+'. The list
  // tries an open quote, an unknown field, negation, comparison, a bad boolean, a comma, a missing
  // join, a missing value or colon, and a '+' at either end.
  for (const std::string& filter : {
           std::string("source:\"unterminated"),
           std::string("severity:\"high\""),
           std::string("source:!\"x\""),
           std::string("source:>\"x\""),
           std::string("expired:\"maybe\""),
           std::string("source:\"a\",source:\"b\""),
           std::string("source:\"a\" expired:\"true\""),  // a '+' that was not percent-encoded
           std::string("source:"),
           std::string("source"),
           std::string("+source:\"a\""),
           std::string("source:\"a\"+"),
       }) {
    json body = Query("filter=" + Encode(filter), 400);
    ASSERT_FALSE(body["errors"].empty()) << filter;
    EXPECT_TRUE(body["errors"][0]["message"].get<std::string>().starts_with("invalid filter"))
        << filter;
  }
  // A raw '+' in the URL reads as a space, which is refused rather than guessed at.
  Query("filter=source:%22a%22+expired:%22true%22", 400);
  // The same filter with its '+' sent as %2B is accepted, so the encoding alone caused the refusal
  // above.
  Query("filter=source:%22a%22%2Bexpired:%22true%22", 200);
}

TEST_F(FalconSimQueryTest, PagesWithAfterInStableOrderWhileIndicatorsAreDeleted) {
  json tenant = json::array();
  // 250 indicators at 100 a page give two full pages and a last one of 50.
  for (int i = 0; i < 250; ++i) {
    tenant.push_back(
        {{"type", "domain"}, {"value", "d" + std::to_string(i) + ".example"}, {"source", kTag}});
  }
  sim_->LoadTenant(tenant);
  std::string base = "filter=" + Encode("source:\"Zorvik_CSFALCONAPIV1\"") + "&limit=100";
  json first = Query(base);
  EXPECT_EQ(first["meta"]["pagination"]["limit"], 100);
  EXPECT_EQ(first["meta"]["pagination"]["total"], 250);
  ASSERT_EQ(first["resources"].size(), 100u);
  EXPECT_EQ(first["resources"][0]["value"], "d0.example");
  std::string after = first["meta"]["pagination"]["after"];
  // The cursor uses only characters that need no escaping in a URL, which is why the queries below
  // can append it as it is.
  EXPECT_EQ(
      after.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);

  // Deleting the first page (as the feeder's clean-up does) does not shift the next one.
  std::string ids;
  for (const auto& r : first["resources"]) ids += "&ids=" + r["id"].get<std::string>();
  EXPECT_EQ(sim_->Api("DELETE", "/iocs/entities/indicators/v1?" + ids.substr(1), token_)->status,
            200);

  // The cursor marks a place in the order, not a count. With d0 to d99 gone, 150 remain and the
  // page starts at d100; skipping 100 of the remaining entries would start at d200 and miss a
  // hundred.
  json second = Query(base + "&after=" + after);
  EXPECT_EQ(second["meta"]["pagination"]["total"], 150);
  ASSERT_EQ(second["resources"].size(), 100u);
  EXPECT_EQ(second["resources"][0]["value"], "d100.example");
  json third = Query(base + "&after=" + second["meta"]["pagination"]["after"].get<std::string>());
  ASSERT_EQ(third["resources"].size(), 50u);
  EXPECT_EQ(third["resources"][49]["value"], "d249.example");
  // Past the end: an empty page whose cursor stays where it was.
  std::string end_cursor = third["meta"]["pagination"]["after"];
  json fourth = Query(base + "&after=" + end_cursor);
  EXPECT_TRUE(fourth["resources"].empty());
  EXPECT_EQ(fourth["meta"]["pagination"]["after"], end_cursor);
  EXPECT_EQ(fourth["meta"]["pagination"]["total"], 150);

  // Same query, same order.
  EXPECT_EQ(Query(base)["resources"], Query(base)["resources"]);
}

TEST_F(FalconSimQueryTest, EnforcesThePageLimit) {
  // Without a limit the page size is 100; 2000 is the largest one accepted by default.
  EXPECT_EQ(Query("")["meta"]["pagination"]["limit"], 100);
  EXPECT_EQ(Query("limit=2000")["meta"]["pagination"]["limit"], 2000);
  // Refused rather than clamped or ignored: sizes out of range or not numeric, unusable cursors, a
  // parameter that is not supported, and one given twice.
  for (const char* bad : {"limit=2001", "limit=0", "limit=-1", "limit=ten", "after=%%%",
                          "after=bm9wZQ", "offset=10", "limit=5&limit=6"}) {
    json body = Query(bad, 400);
    EXPECT_FALSE(body["errors"].empty()) << bad;
  }
  // The cap can be lowered while running, and the edge moves with it: 1900 passes, 1901 does not.
  // The tenant is empty, so the check looks at the number asked for, not at what there is to
  // return.
  sim_->Configure({{"max_page_limit", 1900}});
  Query("limit=1901", 400);
  Query("limit=1900", 200);
}

TEST_F(FalconSimQueryTest, ExpiredFollowsTheClockAndExpiredIndicatorsStayListed) {
  sim_->LoadTenant(json::array({
      {{"type", "domain"},
       {"value", "soon.example"},
       {"source", kTag},
       {"expiration", "2030-06-01T01:00:00Z"}},
      {{"type", "domain"}, {"value", "never.example"}, {"source", kTag}},
  }));
  std::string expired = "source:\"Zorvik_CSFALCONAPIV1\"+expired:\"true\"";
  EXPECT_TRUE(Values(Filtered(expired)).empty());
  // Moves the clock from 00:00 to 01:00, the expiration time itself, which already counts as
  // expired.
  sim_->AdvanceClock(3600);
  token_ = sim_->FetchToken();  // the first one lived 1799 seconds
  EXPECT_EQ(Values(Filtered(expired)), std::vector<std::string>{"soon.example"});
  json all = Query("");
  ASSERT_EQ(all["resources"].size(), 2u);
  EXPECT_EQ(all["resources"][0]["expired"], true);
  EXPECT_EQ(all["resources"][0]["expiration"], "2030-06-01T01:00:00.000000Z");
  EXPECT_EQ(all["resources"][1]["expired"], false);
  // An indicator that never expires has no `expiration` member at all, rather than a null one.
  EXPECT_FALSE(all["resources"][1].contains("expiration"));
}

TEST_F(FalconSimQueryTest, AnswersInTheServiceEnvelope) {
  sim_->LoadTenant(json::array({{{"id", std::string(64, 'a')},
                                 {"type", "sha256"},
                                 {"value", std::string(64, 'b')},
                                 {"source", kTag},
                                 {"action", "detect"},
                                 {"severity", "high"},
                                 {"platforms", {"windows", "mac"}},
                                 {"tags", json::array()},
                                 {"created_on", "2030-01-02T03:04:05Z"},
                                 {"created_by", "someone"}}}));
  json body = Query("limit=10");
  EXPECT_TRUE(body["errors"].is_array() && body["errors"].empty());
  EXPECT_TRUE(body["meta"]["query_time"].is_number());
  EXPECT_TRUE(body["meta"]["trace_id"].is_string());
  EXPECT_TRUE(body["meta"]["powered_by"].is_string());
  const json& r = body["resources"][0];
  EXPECT_EQ(r["id"], std::string(64, 'a'));
  EXPECT_EQ(r["platforms"], json({"windows", "mac"}));
  EXPECT_EQ(r["tags"], json::array());
  // `host_groups` was not loaded and is left out, whereas the empty `tags` list was loaded and is
  // answered as an empty list.
  EXPECT_FALSE(r.contains("host_groups"));
  EXPECT_EQ(r["created_on"], "2030-01-02T03:04:05.000000Z");
  EXPECT_EQ(r["modified_on"], "2030-01-02T03:04:05.000000Z");
  EXPECT_EQ(r["created_by"], "someone");
  EXPECT_EQ(r["deleted"], false);
  EXPECT_EQ(r["expired"], false);
  EXPECT_EQ(sim_->Tenant()[0]["id"], std::string(64, 'a'));
}

// Answers are written as compact JSON with members in name order and the escapes of
// nlohmann::json, so parsing and re-writing a body must give it back byte for byte.
TEST_F(FalconSimQueryTest, AnswersAreCompactJsonInMemberNameOrder) {
  // Holds a quote, a backslash, control characters with and without a short JSON escape, DEL, a
  // slash, and UTF-8 sequences of two, three and four bytes, to exercise the string escaping.
  const std::string odd =
      "q\"uote \\ back\x01\x1f\t\n\r\b\f \x7f/ \xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80";
  sim_->LoadTenant(json::array({{{"id", "every-member"},
                                 {"type", "domain"},
                                 {"value", odd},
                                 {"source", kTag},
                                 {"action", "detect"},
                                 {"mobile_action", "prevent"},
                                 {"severity", "high"},
                                 {"description", odd},
                                 {"platforms", {"windows", "mac"}},
                                 {"host_groups", json::array()},
                                 {"tags", {odd, "t2"}},
                                 {"applied_globally", true},
                                 {"expiration", "2031-01-01T00:00:00Z"},
                                 {"metadata", {{"filename", odd}}},
                                 {"created_on", "2030-01-02T03:04:05.123456Z"},
                                 {"created_by", odd},
                                 {"modified_on", "2030-01-03T03:04:05Z"},
                                 {"modified_by", "m"}},
                                {{"id", "expired-md5"},
                                 {"type", "md5"},
                                 {"value", std::string(32, 'c')},
                                 {"metadata", json::object()},
                                 {"expiration", "2030-05-01T00:00:00Z"}},
                                {{"id", "no-type"}, {"value", "bare"}}}));
  // Compares the body with its own re-written form before handing back the parsed answer. It does
  // not check the status, so answers that report refused rows pass through too. If no answer came,
  // parsing the empty text throws and ends the test.
  auto raw = [&](const std::string& method, const std::string& path, const std::string& body) {
    auto res = sim_->Api(method, path, token_, body);
    EXPECT_TRUE(res);
    std::string text = res ? res->body : "";
    EXPECT_EQ(json::parse(text).dump(), text) << method << " " << path;
    return json::parse(text);
  };

  json page = raw("GET", "/iocs/combined/indicator/v1?limit=10", "");
  ASSERT_EQ(page["resources"].size(), 3u);
  const json& every = page["resources"][0];
  EXPECT_EQ(every["value"], odd);
  EXPECT_EQ(every["description"], odd);
  EXPECT_EQ(every["tags"], json({odd, "t2"}));
  EXPECT_EQ(every["metadata"], json({{"filename", odd}}));
  EXPECT_EQ(every["created_by"], odd);
  EXPECT_EQ(every["created_on"], "2030-01-02T03:04:05.123456Z");
  EXPECT_EQ(every["expiration"], "2031-01-01T00:00:00.000000Z");
  EXPECT_EQ(every["applied_globally"], true);
  EXPECT_EQ(every["host_groups"], json::array());
  EXPECT_EQ(page["resources"][1]["expired"], true);
  EXPECT_EQ(page["resources"][1]["metadata"], json::object());
  EXPECT_FALSE(page["resources"][2].contains("type"));
  EXPECT_EQ(page["meta"]["pagination"]["total"], 3);

  // Write answers: a success row, a duplicate's warning row and an error row echoing odd texts.
  json created = raw("POST", "/iocs/entities/indicators/v1",
                     json{{"indicators",
                           {{{"type", "domain"}, {"value", "new.example"}, {"tags", {odd}}},
                            {{"type", "DOMAIN"}, {"value", "NEW.example"}},
                            {{"type", "domain"}, {"value", odd}},
                            {{"type", "domain"}, {"value", "x"}, {"severity", odd}}}}}
                         .dump());
  // One row per indicator sent, in the same order, whatever became of it: stored, already there,
  // or refused.
  ASSERT_EQ(created["resources"].size(), 4u);
  EXPECT_EQ(created["resources"][0]["tags"], json({odd}));
  EXPECT_EQ(created["resources"][0]["row"], 0);
  // Row 1 repeats row 0 in other letter case, so it counts as a duplicate, yet the answer echoes
  // the spelling that was sent.
  EXPECT_EQ(created["resources"][1]["message_type"], "warning");
  EXPECT_EQ(created["resources"][1]["type"], "DOMAIN");
  EXPECT_EQ(created["resources"][2]["value"], odd);
  EXPECT_EQ(created["resources"][2]["field_name"], "value");
  EXPECT_EQ(created["resources"][3]["message"], "invalid severity '" + odd + "'");
  json updated =
      raw("PATCH", "/iocs/entities/indicators/v1",
          json{{"indicators", {{{"id", "every-member"}, {"description", "new"}}, {{"id", odd}}}}}
              .dump());
  EXPECT_EQ(updated["resources"][0]["description"], "new");
  EXPECT_EQ(updated["resources"][1]["message"], "indicator with id '" + odd + "' not found");
  // The updated indicator is still listed first: a change does not move it in the order.
  EXPECT_EQ(raw("GET", "/iocs/combined/indicator/v1?limit=1", "")["resources"][0]["description"],
            "new");

  auto dump = sim_->NewClient()->Get("/_sim/tenant");
  ASSERT_TRUE(dump);
  EXPECT_EQ(json::parse(dump->body).dump(), dump->body);
  // Three loaded and one created; the duplicate and the two refused rows stored nothing.
  EXPECT_EQ(json::parse(dump->body).size(), 4u);
}

// One keep-alive connection is served by one simulator thread, which reuses its buffers from
// answer to answer: a small answer after a big one, or a small request after a big body, must
// carry nothing over.
TEST_F(FalconSimQueryTest, OneConnectionAnswersBigAndSmallRequestsInTurn) {
  auto domain = [](std::string prefix, int i) {
    prefix += std::to_string(i);
    prefix += ".example";
    return prefix;
  };
  json tenant = json::array();
  for (int i = 0; i < 300; ++i) {
    tenant.push_back({{"type", "domain"},
                      {"value", domain("d", i)},
                      {"source", kTag},
                      {"description", std::string(200, 'x')}});
  }
  sim_->LoadTenant(tenant);
  // One client for all the queries and posts of this test, kept alive, so that they share a
  // connection. Api is not used for them, hence the hand-made header.
  auto client = sim_->NewClient();
  client->set_keep_alive(true);
  const httplib::Headers auth{{"Authorization", "Bearer " + token_}};
  auto get = [&](const std::string& query) {
    auto res = client->Get("/iocs/combined/indicator/v1?" + query, auth);
    EXPECT_TRUE(res);
    EXPECT_EQ(res ? res->status : 0, 200) << query;
    return res ? json::parse(res->body) : json();
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(get("limit=300")["resources"].size(), 300u);
    json one = get("filter=value:d7.example&limit=300");
    ASSERT_EQ(one["resources"].size(), 1u);
    EXPECT_EQ(one["resources"][0]["value"], "d7.example");
    EXPECT_EQ(get("filter=value:none.example&limit=300")["resources"], json::array());

    // Puts the round into the names, as in r0-0.example and r1-0.example; otherwise the second
    // batch would consist of duplicates.
    std::string prefix = "r";
    prefix += std::to_string(round);
    prefix += '-';
    json batch = json::array();
    for (int i = 0; i < 200; ++i) {
      batch.push_back({{"type", "domain"},
                       {"value", domain(prefix, i)},
                       {"description", std::string(300, 'y')}});
    }
    auto created = client->Post("/iocs/entities/indicators/v1", auth,
                                json{{"indicators", batch}}.dump(), "application/json");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201);
    EXPECT_EQ(json::parse(created->body)["resources"].size(), 200u);
    // An empty list right after a body of 200 indicators: the 400 with this message shows that
    // nothing of the earlier batch was read again.
    auto small = client->Post("/iocs/entities/indicators/v1", auth, R"({"indicators":[]})",
                              "application/json");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 400);
    EXPECT_EQ(json::parse(small->body)["errors"][0]["message"],
              "indicators must be a non-empty list");
  }
  // 300 loaded plus two batches of 200; the empty posts added nothing.
  EXPECT_EQ(get("limit=1")["meta"]["pagination"]["total"], 700);
}

TEST_F(FalconSimQueryTest, DeviceCountsComeFromTheTableOr404) {
  sim_->SetDeviceCounts(
      json::array({{{"type", "domain"}, {"value", "seen.example"}, {"device_count", 7}}}));
  // The lookup ignores letter case, while the answer repeats the value as it was asked for.
  auto found = sim_->Api(
      "GET", "/indicators/aggregates/devices-count/v1?type=domain&value=Seen.example", token_);
  ASSERT_EQ(found->status, 200);
  json body = json::parse(found->body);
  EXPECT_EQ(body["resources"][0]["device_count"], 7);
  EXPECT_EQ(body["resources"][0]["value"], "Seen.example");

  // A value absent from the table gives 404 instead of a count of 0, whereas leaving the value out
  // of the request, as below, gives 400.
  auto missing = sim_->Api(
      "GET", "/indicators/aggregates/devices-count/v1?type=domain&value=new.example", token_);
  ASSERT_EQ(missing->status, 404);
  std::string message = json::parse(missing->body)["errors"][0]["message"];
  EXPECT_TRUE(message.ends_with("Resource Not Found")) << message;

  EXPECT_EQ(sim_->Api("GET", "/indicators/aggregates/devices-count/v1?type=domain", token_)->status,
            400);
}

}  // namespace
}  // namespace zf::testing
