// The paging walk, the device-count query and the query status loop.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_fixture.h"

namespace zf::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Runs the client's read calls against scripted pages and checks the requests sent, the pages
// handed to the callback and the order of pauses and log entries. QueryTest authenticates first,
// so a test starts with the token "tok-1" and then scripts the answers for its path. Walk wraps
// the paging call and records what the callback receives, while Targets reads back what the server
// saw. When a path gets more requests than scripted answers, the last answer repeats, which
// several tests rely on. Pauses happen on the fake clock, so long retry waits appear as trace
// events.
constexpr const char* kPagePath = "/iocs/combined/indicator/v1";
constexpr const char* kCountPath = "/indicators/aggregates/devices-count/v1";

// A combined-query page with `count` indicators named <after>-0, <after>-1, ...
std::string Page(std::int64_t total, std::int64_t limit, const std::string& after, int count) {
  // The text of after is used both as the cursor and as the id prefix, and goes into the JSON
  // unescaped, so it must not contain quotes or backslashes. A count of 0 gives an empty resources
  // list.
  std::string resources;
  for (int i = 0; i < count; ++i) {
    if (i > 0) resources += ",";
    resources +=
        fmt::format(R"({{"id":"{0}-{1}","type":"domain","value":"{0}-{1}.example"}})", after, i);
  }
  // Doubled braces are literal braces in the format string. The limit comes before the total here,
  // the reverse of the function's parameters, so the argument order must follow the text.
  return fmt::format(
      R"({{"meta":{{"query_time":0.01,"pagination":{{"limit":{},"total":{},"after":"{}"}}}},)"
      R"("resources":[{}],"errors":[]}})",
      limit, total, after, resources);
}

// The recorded pages and prefixes add up over all walks of a test, so a test that walks repeatedly
// and looks at one walk has to clear them itself.
class QueryTest : public ClientTest {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body, which would otherwise use a
  // null client.
  void SetUp() override { ASSERT_NE(MakeClient(), nullptr); }

  // Walks with a callback that records each page's ids and the prefix it was given.
  Status Walk(
      std::string_view filter, std::int64_t limit,
      std::function<Status()> on_page = [] { return Status{}; }) {
    return client_->GetDetailsBatchPaging(
        filter, limit, "pfx_",
        [&](const std::vector<crowdstrike::Resource>& page, std::string_view prefix) {
          std::vector<std::string> ids;
          for (const auto& r : page) ids.push_back(r.id);
          // Recorded before on_page runs, so a page whose callback fails still counts as
          // delivered.
          pages_.push_back(ids);
          // Copies the text, because a string_view does not keep its characters alive.
          prefixes_.emplace_back(prefix);
          return on_page();
        });
  }
  // Picks out the page requests, since the server's log also holds the token request. The targets
  // keep their query string.
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests("GET", kPagePath)) out.push_back(r.target);
    return out;
  }

  std::vector<std::vector<std::string>> pages_;
  std::vector<std::string> prefixes_;
};

// One walk with a limit of 100. The debug_lines are the offset messages in order, and stay empty
// when the first page already ends the walk.
struct PagingCase {
  std::int64_t total;
  std::vector<int> page_sizes;  // indicators per scripted page
  int requests;
  std::vector<std::string> debug_lines;
};

class PagingArithmetic : public QueryTest, public ::testing::WithParamInterface<PagingCase> {};

// Traces the offset through the cases. It grows by 100 after a page, and the walk goes on while it
// has not passed the total: with 250 it takes 100, 200 and 300, hence three requests.
TEST_P(PagingArithmetic, RequestsPagesUntilOffsetPassesTotal) {
  const auto& c = GetParam();
  std::vector<ScriptedAnswer> answers;
  for (std::size_t i = 0; i < c.page_sizes.size(); ++i) {
    // Page i answers with the cursor c(i+1), a different one each time, so a stale or skipped
    // cursor would change a later target.
    answers.push_back({200, Page(c.total, 100, "c" + std::to_string(i + 1), c.page_sizes[i])});
  }
  server_.Script("GET", kPagePath, answers);

  ASSERT_TRUE(Walk("source:'Zorvik_CSFALCONAPIV1'", 100).has_value());

  const std::string base =
      "/iocs/combined/indicator/v1?filter=source%3A%27Zorvik_CSFALCONAPIV1%27&limit=100";
  std::vector<std::string> expected_targets{base};
  // The first request carries no cursor. Request number i, counted from 0, must carry the one
  // handed out by the page before it.
  for (int i = 1; i < c.requests; ++i)
    expected_targets.push_back(base + "&after=c" + std::to_string(i));
  EXPECT_EQ(Targets(), expected_targets);
  // Fatal on purpose: the loop below indexes pages_ by the expected count.
  ASSERT_EQ(pages_.size(), static_cast<std::size_t>(c.requests));
  for (int i = 0; i < c.requests; ++i) {
    EXPECT_EQ(pages_[i].size(), static_cast<std::size_t>(c.page_sizes[i])) << "page " << i;
  }
  EXPECT_THAT(prefixes_, ::testing::Each(std::string("pfx_")));
  EXPECT_EQ(EntriesAt("debug"), c.debug_lines);
  for (const auto& r : server_.Requests("GET", kPagePath)) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(r.Header("User-Agent"), "zorvik-curatedfeed/1.0");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
  EXPECT_TRUE(Pauses().empty());
}

// The edge cases are exact multiples. A total of 100 ends with the first page and logs nothing,
// but with 200 the offset 200 does not yet pass the total, so a third, empty page is requested.
// The total forms the test name, so no two rows may share one.
INSTANTIATE_TEST_SUITE_P(
    Limit100, PagingArithmetic,
    ::testing::Values(PagingCase{0, {0}, 1, {}}, PagingCase{100, {100}, 1, {}},
                      PagingCase{200,
                                 {100, 100, 0},
                                 3,
                                 {"Paging offset: 100 total: 200", "Paging offset: 200 total: 200",
                                  "Paging offset: 300 total: 200"}},
                      PagingCase{250,
                                 {100, 100, 50},
                                 3,
                                 {"Paging offset: 100 total: 250", "Paging offset: 200 total: 250",
                                  "Paging offset: 300 total: 250"}}),
    [](const auto& info) { return "Total" + std::to_string(info.param.total); });

// An empty result is still delivered: the callback gets one page without indicators. The reported
// page limit is 0 too, which must not matter when the total is 0.
TEST_F(QueryTest, FirstPageWithTotalZeroEndsWalkForAnyLimit) {
  for (std::int64_t limit : {0, 1, 500}) {
    server_.Script("GET", kPagePath, {{200, Page(0, 0, "", 0)}});
    pages_.clear();
    ASSERT_TRUE(Walk("", limit).has_value());
    EXPECT_THAT(pages_, ElementsAre(::testing::IsEmpty())) << "limit " << limit;
  }
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/iocs/combined/indicator/v1?limit=0",
                                                 "/iocs/combined/indicator/v1?limit=1",
                                                 "/iocs/combined/indicator/v1?limit=500"}));
}

// A negative limit and an empty filter are each left out, and with neither the path has no "?" at
// all. A limit of 0, by contrast, is sent, as the test above shows. In the filter, "+" becomes
// %2B, while the space becomes "+".
TEST_F(QueryTest, BaseQueryFromFilterAndLimit) {
  server_.Script("GET", kPagePath, {{200, Page(0, 1, "x", 0)}});
  ASSERT_TRUE(Walk("type:\"domain\"+value:'a b'", 10).has_value());
  ASSERT_TRUE(Walk("", -1).has_value());
  ASSERT_TRUE(Walk("x:1", -5).has_value());
  EXPECT_EQ(
      Targets(),
      (std::vector<std::string>{
          "/iocs/combined/indicator/v1?filter=type%3A%22domain%22%2Bvalue%3A%27a+b%27&limit=10",
          "/iocs/combined/indicator/v1", "/iocs/combined/indicator/v1?filter=x%3A1"}));
}

// The end stays at 1000 from the first page. Were the second page's 150 adopted, the offset 200
// would pass it and the walk would stop after two requests. The third page's total of 0 ends the
// walk before another offset line is logged, so the fourth answer is never fetched.
TEST_F(QueryTest, TotalIsFixedFromFirstPageAndPageTotalZeroEndsWalk) {
  server_.Script("GET", kPagePath,
                 {{200, Page(1000, 100, "c1", 100)},
                  {200, Page(150, 100, "c2", 100)},  // a later total never moves the end
                  {200, Page(0, 100, "c3", 0)},
                  {200, Page(1000, 100, "c4", 100)}});
  ASSERT_TRUE(Walk("", 100).has_value());
  EXPECT_EQ(Targets().size(), 3u);
  EXPECT_EQ(pages_.size(), 3u);
  EXPECT_EQ(EntriesAt("debug"), (std::vector<std::string>{"Paging offset: 100 total: 1000",
                                                          "Paging offset: 200 total: 1000"}));
}

TEST_F(QueryTest, OffsetFollowsReportedPageLimits) {
  // The walk asks for 100 per page; Falcon answers with 40 per page.
  server_.Script("GET", kPagePath,
                 {{200, Page(100, 40, "c1", 40)},
                  {200, Page(100, 40, "c2", 40)},
                  {200, Page(100, 40, "c3", 20)}});
  // The requested limit is 50, yet the offset grows by the 40 that the pages report: 40, 80, then
  // 120, which passes 100. Counting by 50 would also take three requests, so the debug lines are
  // what tell the two apart.
  ASSERT_TRUE(Walk("", 50).has_value());
  EXPECT_EQ(Targets().size(), 3u);
  EXPECT_EQ(EntriesAt("debug"), (std::vector<std::string>{"Paging offset: 40 total: 100",
                                                          "Paging offset: 80 total: 100",
                                                          "Paging offset: 120 total: 100"}));
}

// With a reported limit of 0 the offset would stay at 100 and never pass 300. The walk therefore
// ends after delivering that page, leaves a warning and still returns success.
TEST_F(QueryTest, PageReportingNoLimitEndsWalk) {
  server_.Script("GET", kPagePath,
                 {{200, Page(300, 100, "c1", 100)},
                  {200, Page(300, 0, "c2", 100)},
                  {200, Page(300, 100, "c3", 100)}});
  ASSERT_TRUE(Walk("", 100).has_value());
  EXPECT_EQ(Targets().size(), 2u);
  EXPECT_EQ(pages_.size(), 2u);
  EXPECT_EQ(EntriesAt("warn").size(), 1u);
}

// The callback's error does not reach the caller through the walk's result. A callback that needs
// to report a failure has to record it itself.
TEST_F(QueryTest, CallbackErrorsDoNotStopWalk) {
  server_.Script("GET", kPagePath,
                 {{200, Page(250, 100, "c1", 100)},
                  {200, Page(250, 100, "c2", 100)},
                  {200, Page(250, 100, "c3", 50)}});
  auto status = Walk("", 100, [] { return Status(Fail("callback failed")); });
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(pages_.size(), 3u);
}

// Sent raw, this cursor would add a second limit parameter and its "+" would be read as a space.
// The last page's cursor is empty, but the offset 200 has passed 150 by then, so it is not needed.
TEST_F(QueryTest, CursorIsSentAsQueryComponent) {
  server_.Script("GET", kPagePath,
                 {{200, Page(150, 100, "a+b/c=&limit=1", 100)}, {200, Page(150, 100, "", 50)}});
  ASSERT_TRUE(Walk("", 100).has_value());
  ASSERT_EQ(Targets().size(), 2u);
  EXPECT_EQ(Targets()[1], "/iocs/combined/indicator/v1?limit=100&after=a%2Bb%2Fc%3D%26limit%3D1");
}

// The renewal runs inside the first page's callback and has finished before the callback returns.
// The second request can thus carry tok-2 only if the walk reads the token anew for each page and
// does not keep a copy from its start.
TEST_F(QueryTest, RenewedTokenIsUsedFromNextPage) {
  server_.Script("GET", kPagePath,
                 {{200, Page(150, 100, "c1", 100)}, {200, Page(150, 100, "c2", 50)}});
  bool renewed = false;
  ASSERT_TRUE(Walk("", 100, [&] {
                // The flag limits the renewal to the first page; the callback runs again for the
                // second.
                if (!renewed) {
                  renewed = true;
                  RenewTokenTo("tok-2");
                }
                return Status{};
              }).has_value());
  auto requests = server_.Requests("GET", kPagePath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer tok-2");
}

// The page before the failure has already been delivered and is not taken back. When the body
// lists two errors, the first one's message is reported.
TEST_F(QueryTest, FailedPageEndsWalkWithItsError) {
  server_.Script("GET", kPagePath,
                 {{200, Page(250, 100, "c1", 100)},
                  {404, R"({"errors":[{"code":404,"message":"gone"},{"code":1,"message":"x"}]})"}});
  auto status = Walk("", 100);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "query returned error: gone");
  EXPECT_EQ(pages_.size(), 1u);
}

TEST_F(QueryTest, ServerErrorsAreRetriedTwentyTimesThenLastBodyDecides) {
  server_.Script("GET", kPagePath, {{503, R"({"errors":[{"code":503,"message":"unavailable"}]})"}});
  auto status = Walk("", 100);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "query returned error: unavailable");
  EXPECT_EQ(Targets().size(), 20u);
  EXPECT_TRUE(pages_.empty());

  std::vector<std::string> expected;
  // After answer i the client pauses i times 10 seconds and then logs the warning, from 0s up to
  // 190s. The twentieth answer gets its pause and warning as well, although no further request
  // follows.
  for (int i = 0; i < 20; ++i) {
    expected.push_back(fmt::format("pause {}s", i * 10));
    expected.push_back(fmt::format("warn\tget error 503 from crowdstrike API retry {} of 20", i));
  }
  EXPECT_EQ(Events(), expected);
}

// Once the attempts are used up, the last body is evaluated whatever its status. A 500 that
// carries a readable page therefore counts as a result, and the page is delivered.
TEST_F(QueryTest, ExhaustedRetriesWithGoodLastBodySucceed) {
  server_.Script("GET", kPagePath, {{500, Page(1, 100, "", 1)}});
  ASSERT_TRUE(Walk("", 100).has_value());
  EXPECT_EQ(Targets().size(), 20u);
  EXPECT_EQ(pages_.size(), 1u);
}

// A 429 pauses a flat 60s without a warning but still uses up an attempt. That is why the 502, the
// third answer, is logged as retry 2 and pauses 20s. The final 200 adds no event.
TEST_F(QueryTest, StatusSequencePausesAndWarnings) {
  server_.Script(
      "GET", kPagePath,
      {{500, "oops"}, {429, "slow down"}, {502, ""}, {429, ""}, {200, Page(1, 100, "", 1)}});
  ASSERT_TRUE(Walk("", 100).has_value());
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "pause 0s", "warn\tget error 500 from crowdstrike API retry 0 of 20",
                          "pause 60s", "pause 20s",
                          "warn\tget error 502 from crowdstrike API retry 2 of 20", "pause 60s"}));
}

// A failing first page. The requests field counts the page requests including retries, which shows
// whether a status was retried or ended the walk at once.
struct QueryFailureCase {
  const char* name;
  std::vector<ScriptedAnswer> answers;
  std::string error;  // exact, or the beginning when it ends with "..."
  std::size_t requests;
};

class QueryFailure : public QueryTest, public ::testing::WithParamInterface<QueryFailureCase> {};

TEST_P(QueryFailure, EndsWithError) {
  const auto& c = GetParam();
  server_.Script("GET", kPagePath, c.answers);
  auto status = Walk("", 100);
  ASSERT_FALSE(status.has_value());
  if (c.error.ends_with("...")) {
    EXPECT_THAT(status.error().message(), StartsWith(c.error.substr(0, c.error.size() - 3)));
  } else {
    EXPECT_EQ(status.error().message(), c.error);
  }
  // Callers tell these failures apart by their kind.
  EXPECT_EQ(status.error().IsAuthentication(), c.error.starts_with("authentication problem"));
  EXPECT_EQ(status.error().IsNotFound(), c.error.ends_with("Resource Not Found"));
  EXPECT_FALSE(status.error().IsTenantFull());
  EXPECT_EQ(Targets().size(), c.requests);
  EXPECT_TRUE(pages_.empty());
}

// A 401 ends the walk at once, also when it follows a retried 500, which makes two requests. The
// 400 row has "Errors" with a capital and is still read, unlike the token answer, whose key must
// match exactly. A resources member that is an object, not a list, fails the whole body even with
// status 200.
INSTANTIATE_TEST_SUITE_P(
    Statuses, QueryFailure,
    ::testing::Values(
        QueryFailureCase{"Unauthorized401",
                         {{401, "{}"}},
                         "authentication problem got response 401 from server",
                         1},
        QueryFailureCase{"Unauthorized401AfterRetry",
                         {{500, "{}"}, {401, "{}"}},
                         "authentication problem got response 401 from server",
                         2},
        QueryFailureCase{"NotFoundWithError",
                         {{404, R"({"errors":[{"code":404,"message":"Resource Not Found"}]})"}},
                         "query returned error: Resource Not Found",
                         1},
        QueryFailureCase{"BadRequestWithCapitalisedKeys",
                         {{400, R"({"Errors":[{"code":400,"message":"bad filter"}]})"}},
                         "query returned error: bad filter",
                         1},
        QueryFailureCase{
            "UnreadableBody", {{200, "not json"}}, "error while unmarshalling IOC query : ...", 1},
        QueryFailureCase{"WrongMemberType",
                         {{200, R"({"resources":{}})"}},
                         "error while unmarshalling IOC query : ...",
                         1}),
    [](const auto& info) { return std::string(info.param.name); });

// Stopped after SetUp has authenticated, so the page request is what fails. The client's retry
// loop answers to HTTP statuses: a transport error causes no pause and no warning from it.
TEST_F(QueryTest, TransportErrorEndsAtOnce) {
  server_.Stop();
  auto status = Walk("", 100);
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(),
              StartsWith("error while search an IOC: error while fetching data from endpoint : "));
  EXPECT_NE(status.error().cause(), nullptr);
  EXPECT_TRUE(Events().empty());
}

// The method takes the value first, but the query names the type first. Both the space and the "&"
// in the value must be escaped, or the value would be cut at the "&".
TEST_F(QueryTest, MatchCountSendsTypeAndValue) {
  server_.Script(
      "GET", kCountPath,
      {{200,
        R"({"meta":{},"resources":[{"id":"x","value":"a b&c","device_count":7}],"errors":[]})"}});
  auto found = client_->GetMatchCount("a b&c", "domain");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].indicator.value, "a b&c");
  EXPECT_EQ((*found)[0].indicator.device_count, 7);
  auto requests = server_.Requests("GET", kCountPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Query(), "type=domain&value=a+b%26c");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok-1");
}

TEST_F(QueryTest, MatchCountOutcomes) {
  server_.Script("GET", kCountPath,
                 {{404, R"({"errors":[{"code":404,"message":"Resource Not Found"}]})"}});
  // "Resource Not Found" means that no device has seen the indicator, so it becomes a success with
  // an empty list. The paging walk reports the same answer as an error.
  auto none = client_->GetMatchCount("1.2.3.4", "ipv4");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  server_.Script("GET", kCountPath, {{400, R"({"errors":[{"code":400,"message":"bad type"}]})"}});
  auto failed = client_->GetMatchCount("1.2.3.4", "ipv4");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "query returned error: bad type");

  // An empty value or type is refused before anything is sent, which the unchanged request count
  // proves.
  const auto before = server_.Requests().size();
  for (auto [value, type] : {std::pair{"", "ipv4"}, std::pair{"1.2.3.4", ""}}) {
    auto empty = client_->GetMatchCount(value, type);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "value and iocType can not be 0");
  }
  EXPECT_EQ(server_.Requests().size(), before);
}

}  // namespace
}  // namespace zf::testing
