// The shared request budget: pauses after 429 from X-RateLimit-RetryAfter, shared by every
// caller, and the even spread of a per-minute cap.
#include "crowdstrike/rate_gate.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/fake_clock.h"

namespace zf::crowdstrike {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// A clock whose time stands still: every caller's pause is what it would be if all of them
// waited at once.
class StillClock final : public Clock {
 public:
  explicit StillClock(TimePoint now) : now_(now) {}
  TimePoint Now() const override { return now_; }
  void Sleep(nanoseconds d) override { sleeps.push_back(d); }
  bool WaitFor(nanoseconds, std::stop_token) override { return true; }
  std::vector<nanoseconds> sleeps;

 private:
  TimePoint now_;
};

constexpr std::int64_t kNow = 1'800'000'000;  // Unix seconds
const Clock::TimePoint kNowPoint{seconds(kNow)};

TEST(RateGate, WaitAfter429FollowsRetryAfter) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    nanoseconds want;
  };
  const std::string in2 = std::to_string(kNow + 2);
  const Case cases[] = {
      {"two seconds ahead, plus one", in2, seconds(3)},
      {"spaces around the number", " " + in2 + " ", seconds(3)},
      {"now: at least one second", std::to_string(kNow), seconds(1)},
      {"in the past", std::to_string(kNow - 100), seconds(1)},
      {"an hour ahead: five minutes at most", std::to_string(kNow + 3600), seconds(300)},
      {"far beyond any clock", "99999999999999999", seconds(300)},
      {"missing", std::nullopt, seconds(60)},
      {"empty", "", seconds(60)},
      {"a delay, not a time", "2s", seconds(60)},
      {"negative", "-5", seconds(60)},
      {"a date", "Wed, 21 Oct 2015 07:28:00 GMT", seconds(60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> header;
    if (c.header) header = *c.header;
    EXPECT_EQ(RateGate::WaitAfter429(header, kNowPoint), c.want);
  }
  // A fraction of a second already gone counts.
  EXPECT_EQ(RateGate::WaitAfter429(in2, kNowPoint + std::chrono::milliseconds(400)),
            std::chrono::milliseconds(2600));
}

TEST(RateGate, EveryCallerWaitsForTheAnnouncedTimeOnce) {
  StillClock clock(kNowPoint);
  RateGate gate(clock, 0);
  std::uint64_t first = 0, second = 0;
  gate.BeforeRequest(first);
  gate.BeforeRequest(second);
  EXPECT_TRUE(clock.sleeps.empty()) << "no 429 yet, no cap";

  // Both callers meet the 429 at once; the first to report it sets the time for both.
  const std::string retry_after = std::to_string(kNow + 2);
  gate.On429(retry_after, first);
  gate.BeforeRequest(second);
  EXPECT_EQ(clock.sleeps, (std::vector<nanoseconds>{seconds(3), seconds(3)}));
  // Waited out: the next requests go at once.
  gate.BeforeRequest(first);
  gate.BeforeRequest(second);
  EXPECT_EQ(clock.sleeps.size(), 2u);

  // The other caller's own 429 for the same time adds no waiting time to the total.
  gate.On429(retry_after, second);
  EXPECT_EQ(gate.TooManyRequests(), 2);
  EXPECT_EQ(gate.WaitedFor429(), seconds(3));
  // Without the header: 60 seconds from now, of which 57 are new.
  gate.On429(std::nullopt, first);
  EXPECT_EQ(clock.sleeps.back(), seconds(60));
  EXPECT_EQ(gate.TooManyRequests(), 3);
  EXPECT_EQ(gate.WaitedFor429(), seconds(60));
}

TEST(RateGate, CapSpreadsRequestsEvenly) {
  FakeClock clock(kNowPoint);
  RateGate gate(clock, 6);  // one every 10 seconds
  std::uint64_t waited = 0;
  for (int i = 0; i < 4; ++i) gate.BeforeRequest(waited);
  EXPECT_EQ(clock.Sleeps(), (std::vector<nanoseconds>{seconds(10), seconds(10), seconds(10)}));

  // Callers that come at once take the next free slots in turn.
  StillClock still(kNowPoint);
  RateGate shared(still, 120);  // every half second
  for (int i = 0; i < 3; ++i) shared.BeforeRequest(waited);
  EXPECT_EQ(still.sleeps, (std::vector<nanoseconds>{std::chrono::milliseconds(500),
                                                    std::chrono::milliseconds(1000)}));
  EXPECT_EQ(shared.TooManyRequests(), 0);
}

TEST(RateGate, ConcurrentCallersShareOneView) {
  FakeClock clock(kNowPoint);
  RateGate gate(clock, 600);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&gate, t] {
      std::uint64_t waited = 0;
      for (int i = 0; i < 50; ++i) {
        gate.BeforeRequest(waited);
        if (i % 10 == t) gate.On429(std::nullopt, waited);
        gate.OnBudget(6000, 6000 - i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(gate.TooManyRequests(), 4 * 5);
  EXPECT_GE(gate.WaitedFor429(), seconds(60));
}

TEST(RateGate, NoCapAndNo429MeansNoPause) {
  FakeClock clock(kNowPoint);
  RateGate gate(clock, 0);
  std::uint64_t waited = 0;
  for (int i = 0; i < 100; ++i) gate.BeforeRequest(waited);
  EXPECT_TRUE(clock.Sleeps().empty());
  gate.OnBudget(6000, 5999);
  EXPECT_EQ(gate.LastLimit(), 6000);
  EXPECT_EQ(gate.LastRemaining(), 5999);
}

}  // namespace
}  // namespace zf::crowdstrike
