// The tenant's request budget end to end: pauses after 429 from X-RateLimit-RetryAfter, shared
// by the import workers, the even spread of crowdstrike.maxRequestsPerMinute, and member
// tenants through member_cid. Pauses run at 1/100 of their length, measured from falcon-sim's
// request times.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "run_fixture.h"

namespace zf::e2e {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kScale = 0.01;

// Microseconds since the epoch of a request-log time ("2030-06-01T00:00:00.000000Z").
std::int64_t Micros(const std::string& text) {
  std::tm tm{};
  ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  const auto dot = text.find('.');
  const std::int64_t fraction = dot == std::string::npos ? 0 : std::stoll(text.substr(dot + 1, 6));
  return static_cast<std::int64_t>(::timegm(&tm)) * 1'000'000 + fraction;
}

std::int64_t Millis(std::int64_t micros) { return micros / 1000; }

// The 429 count and the seconds waited of the run's closing line, or -1 when it is missing.
std::pair<int, double> RateSummary(const RunOutcome& run) {
  const std::string prefix = "info\tcrowdstrike answered ";
  for (const auto& e : run.entries) {
    if (!e.starts_with(prefix)) continue;
    int count = -1;
    double waited = -1;
    std::sscanf(e.c_str() + prefix.size(), "%d requests with 429; waited %lf s for them", &count,
                &waited);
    return {count, waited};
  }
  return {-1, -1};
}

class RateLimitE2E : public RunE2E {
 protected:
  RateLimitE2E() { env["ZF_TEST_TIME_SCALE"] = std::to_string(kScale); }

  // A feed of `n` new domains.
  static std::string NewDomains(int n) {
    std::string feed;
    for (int i = 0; i < n; ++i) feed += FeedLine("domain", "n" + std::to_string(i) + ".example");
    return feed;
  }
  // Unix seconds of falcon-sim's clock, `ahead` seconds from now.
  std::string SimSecondsFromNow(int ahead) const {
    return std::to_string(Micros(falcon.Now()) / 1'000'000 + ahead);
  }
  // Scaled milliseconds between two log entries.
  static double GapMs(const json& from, const json& to) {
    return static_cast<double>(Millis(Micros(to["time"]) - Micros(from["time"])));
  }
};

TEST_F(RateLimitE2E, RetryAfterDecidesThePauseAndWithoutItSixtySeconds) {
  struct Case {
    const char* name;
    bool with_header;
    double min_ms, max_ms;  // scaled: about 2-3 s with the header (RetryAfter + 1), 60 s without
  };
  for (const Case& c : {Case{"RetryAfter two seconds ahead", true, 15, 45},
                        Case{"no RetryAfter", false, 595, 2000}}) {
    SCOPED_TRACE(c.name);
    falcon.Reset();
    zorvik.Reset();
    std::filesystem::remove(Path("zorvik.log"));
    zorvik.SetFeedContent(NewDomains(3));
    json rule = {{"endpoint", "create"}, {"requests", {1}}, {"status", 429}};
    if (c.with_header) {
      rule["headers"] = {{"X-RateLimit-RetryAfter", SimSecondsFromNow(2)}};
    } else {
      rule["headers"] = {{"X-RateLimit-RetryAfter", "soon"}};  // unreadable counts as missing
    }
    falcon.AddFault(rule);
    auto run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.log;
    auto creates = falcon.RequestLog("create");
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0]["status"], 429);
    const double gap = GapMs(creates[0], creates[1]);
    EXPECT_GE(gap, c.min_ms);
    EXPECT_LE(gap, c.max_ms);
    EXPECT_EQ(falcon.Tenant().size(), 3u);
    EXPECT_THAT(run.entries, Each(Not(HasSubstr("get error 429"))));
    // RetryAfter names a whole second, so the pause is 2 to 3 s less the time the run took
    // to get there.
    const auto [count, waited] = RateSummary(run);
    EXPECT_EQ(count, 1) << run.log;
    EXPECT_GE(waited, c.with_header ? 1.5 : 60.0);
    EXPECT_LE(waited, c.with_header ? 3.0 : 60.0);
  }
}

TEST_F(RateLimitE2E, WorkersMeetingA429AtOnceBothWaitForTheAnnouncedTime) {
  ini["crowdstrike"]["InsertBulkSize"] = "1";
  zorvik.SetFeedContent(NewDomains(2));
  // The first two creates (one per worker) are held back a moment, so that both are in flight
  // together, and refused.
  falcon.AddFault({{"endpoint", "create"},
                   {"requests", {1, 2}},
                   {"delay_ms", 100},
                   {"status", 429},
                   {"headers", {{"X-RateLimit-RetryAfter", SimSecondsFromNow(2)}}}});
  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;
  auto creates = falcon.RequestLog("create");
  ASSERT_GE(creates.size(), 4u);
  ASSERT_EQ(creates[0]["status"], 429);
  ASSERT_EQ(creates[1]["status"], 429);
  // Every later create, whichever worker sends it, waits for the announced time.
  for (std::size_t i = 2; i < creates.size(); ++i) {
    EXPECT_GE(GapMs(creates[1], creates[i]), 15) << i;
  }
  EXPECT_EQ(falcon.Tenant().size(), 2u);
  // Overlapping pauses count once.
  const auto [count, waited] = RateSummary(run);
  EXPECT_EQ(count, 2) << run.log;
  EXPECT_GE(waited, 1.5);
  EXPECT_LE(waited, 3.0);
}

TEST_F(RateLimitE2E, MaxRequestsPerMinuteSpreadsEveryRequest) {
  ini["crowdstrike"]["maxRequestsPerMinute"] = "60";  // one a second: 10 ms scaled
  zorvik.SetFeedContent(NewDomains(3) +
                        FeedLine("domain", "gone.example", {{"instructionFeeder", "REVOKE"}}));
  falcon.LoadTenant(json::array({TenantIndicator("t-gone", "domain", "gone.example")}));
  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;
  std::vector<std::int64_t> times;
  for (const auto& entry : falcon.RequestLog()) times.push_back(Micros(entry["time"]));
  ASSERT_GE(times.size(), 8u) << "tokens, queries, update, create, delete";
  std::sort(times.begin(), times.end());
  // At least a second (scaled) apart, whichever thread sends; a little slack for a request
  // that leaves late after its slot.
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(Millis(times[i] - times[i - 1]), 5) << "request " << i;
  }
  EXPECT_GE(Millis(times.back() - times.front()),
            static_cast<std::int64_t>(9 * (times.size() - 1)));
  EXPECT_TRUE(falcon.Tenant().size() == 3u);
}

TEST_F(RateLimitE2E, ANegativeCapStopsTheStart) {
  ini["crowdstrike"]["maxRequestsPerMinute"] = "-1";
  auto run = Run();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.Logged(
      "error\tconfig parameter `crowdstrike.maxRequestsPerMinute` must not be negative, got -1"))
      << run.log;
  EXPECT_TRUE(falcon.RequestLog().empty());
}

TEST_F(RateLimitE2E, MemberCidSendsEveryTokenRequestAndCallIntoTheMemberTenant) {
  const std::string kMember = "0123456789abcdef0123456789abcdef";
  falcon.LoadTenant(json::array({TenantIndicator("parent-own", "domain", "shared.example")}));
  falcon.LoadMemberTenant(kMember,
                          json::array({TenantIndicator("member-own", "domain", "shared.example"),
                                       TenantIndicator("member-gone", "domain", "gone.example")}));
  struct Case {
    const char* name;
    std::string cid;
  };
  for (const Case& c : {Case{"member", kMember}, Case{"own tenant", ""}}) {
    SCOPED_TRACE(c.name);
    falcon.ClearRequestLog();
    zorvik.Reset();
    zorvik.SetFeedContent(FeedLine("domain", "shared.example") + FeedLine("domain", "new.example") +
                          FeedLine("domain", "gone.example", {{"instructionFeeder", "REVOKE"}}));
    std::filesystem::remove(Path("zorvik.log"));
    ini["crowdstrike"]["memberCID"] = c.cid;
    auto run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.log;
    auto tokens = falcon.RequestLog("token");
    ASSERT_GE(tokens.size(), 3u) << "the run's client and the workers'";
    for (const auto& token : tokens) {
      const std::string body = token["body"];
      if (c.cid.empty()) {
        EXPECT_THAT(body, Not(HasSubstr("member_cid"))) << body;
        EXPECT_TRUE(body.ends_with("&grant_type=client_credentials")) << body;
      } else {
        EXPECT_TRUE(body.ends_with("&grant_type=client_credentials&member_cid=" + c.cid)) << body;
      }
    }
    for (const auto& call : falcon.RequestLog()) {
      if (call["endpoint"] == "token") continue;
      EXPECT_EQ(call.value("member_cid", ""), c.cid) << call.dump();
    }
  }
  // The member run inserted into and deleted from the member tenant only; the parent's run
  // then did its own.
  std::set<std::string> member;
  for (const auto& ioc : falcon.MemberTenant(kMember)) member.insert(ioc["value"]);
  EXPECT_EQ(member, (std::set<std::string>{"shared.example", "new.example"}));
  std::set<std::string> parent;
  for (const auto& ioc : falcon.Tenant()) parent.insert(ioc["value"]);
  EXPECT_EQ(parent, (std::set<std::string>{"shared.example", "new.example"}));
}

}  // namespace
}  // namespace zf::e2e
