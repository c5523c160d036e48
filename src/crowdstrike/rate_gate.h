// The process's one view of the tenant's request budget, shared by every Falcon client and
// thread: the pause a 429 answer announced, and an optional even spread of all requests.
//
// Every Falcon request calls BeforeRequest first. After a 429, On429 sets the time before which
// no thread sends: the X-RateLimit-RetryAfter time (Unix seconds) plus one second, at least one
// second and at most five minutes from now; 60 seconds when the header is missing or
// unreadable. With a cap of N requests a minute, requests leave at least 60/N seconds apart,
// whichever thread sends them. All pauses go through the Clock.
//
// Thread-safe. The counters (429 answers met, time waited for them) may be read at any time.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/clock.h"

namespace zf::crowdstrike {

class RateGate {
 public:
  static constexpr std::chrono::seconds kWaitWithoutRetryAfter{60};
  static constexpr std::chrono::seconds kShortestWait{1};
  static constexpr std::chrono::minutes kLongestWait{5};

  // `max_requests_per_minute` 0 (or less): no cap.
  RateGate(Clock& clock, std::int64_t max_requests_per_minute);

  // Waits until a request may be sent. `waited_out` is the caller's record of the latest 429
  // pause it has already waited through (start at 0); it is brought up to date. The record
  // keeps a caller from waiting twice for one pause: the clock's pauses may be scaled (tests),
  // so its time alone cannot tell whether a pause is over.
  void BeforeRequest(std::uint64_t& waited_out);
  // A 429 answer; `retry_after` is its X-RateLimit-RetryAfter value, if any. Sets the pause for
  // every thread and waits it out.
  void On429(std::optional<std::string_view> retry_after, std::uint64_t& waited_out);
  // The X-RateLimit-Limit and X-RateLimit-Remaining of an answer, when readable.
  void OnBudget(std::optional<std::int64_t> limit, std::optional<std::int64_t> remaining);

  // How long to wait after a 429 answered at `now` with this header value (see above).
  static std::chrono::nanoseconds WaitAfter429(std::optional<std::string_view> retry_after,
                                               Clock::TimePoint now);

  std::int64_t TooManyRequests() const;
  // The time the process was held back by 429 answers (overlapping pauses counted once).
  std::chrono::nanoseconds WaitedFor429() const;
  // The latest budget Falcon reported (-1 when none was readable yet).
  std::int64_t LastLimit() const;
  std::int64_t LastRemaining() const;

 private:
  // Waits until the latest pause is over, unless `waited_out` has already waited for it. Called
  // and returns with `lock` held.
  void WaitOutBlock(std::unique_lock<std::mutex>& lock, std::uint64_t& waited_out);

  Clock& clock_;
  const std::chrono::nanoseconds interval_;  // zero: no cap
  mutable std::mutex mutex_;
  Clock::TimePoint blocked_until_{};    // guarded by mutex_
  std::uint64_t block_generation_ = 0;  // guarded by mutex_; grows with every 429
  Clock::TimePoint next_slot_{};        // guarded by mutex_
  std::int64_t too_many_requests_ = 0;  // guarded by mutex_
  std::chrono::nanoseconds waited_{};   // guarded by mutex_
  std::int64_t last_limit_ = -1;        // guarded by mutex_
  std::int64_t last_remaining_ = -1;    // guarded by mutex_
};

}  // namespace zf::crowdstrike
