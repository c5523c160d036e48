/*
 * Paces requests from several threads by handing out send times under one mutex and sleeping with
 * that mutex released. A 429 moves a shared deadline and raises a generation number; a caller
 * compares that number with its own record to see whether it still has a pause to wait out.
 * BeforeRequest waits for the pause first, then for a slot in the even spread, and On429 both
 * announces a pause and waits through it.
 */
#include "crowdstrike/rate_gate.h"

#include <algorithm>
#include <charconv>

namespace zf::crowdstrike {
namespace {

// Accepts a non-negative whole number with spaces or tabs around it. Empty text, "-1", "12s" and
// numbers too large for 64 bits give no value.
std::optional<std::int64_t> ReadWhole(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// The cap becomes a gap between requests: 120 a minute gives 500 ms.
RateGate::RateGate(Clock& clock, std::int64_t max_requests_per_minute)
    : clock_(clock),
      interval_(max_requests_per_minute > 0
                    ? std::chrono::nanoseconds(std::chrono::minutes(1)) / max_requests_per_minute
                    : std::chrono::nanoseconds::zero()) {}

void RateGate::WaitOutBlock(std::unique_lock<std::mutex>& lock, std::uint64_t& waited_out) {
  // A 429 met by another thread during the wait starts a new pause, which is waited for too.
  while (waited_out != block_generation_) {
    // Copied before the lock is released. Storing the generation as it stands after the sleep
    // would mark a pause announced in the meantime as already waited out.
    const std::uint64_t generation = block_generation_;
    const std::chrono::nanoseconds wait = blocked_until_ - clock_.Now();
    if (wait > std::chrono::nanoseconds::zero()) {
      lock.unlock();
      clock_.Sleep(wait);
      lock.lock();
    }
    waited_out = generation;
  }
}

void RateGate::BeforeRequest(std::uint64_t& waited_out) {
  std::unique_lock lock(mutex_);
  WaitOutBlock(lock, waited_out);
  if (interval_ <= std::chrono::nanoseconds::zero()) return;
  const Clock::TimePoint now = clock_.Now();
  // The slot is reserved before sleeping, so threads arriving together get different times: with a
  // 500 ms gap, now, +500 ms and +1 s. Idle time is not saved up for a later burst.
  const Clock::TimePoint at = std::max(now, next_slot_);
  next_slot_ = at + interval_;
  if (at > now) {
    lock.unlock();
    clock_.Sleep(at - now);
    lock.lock();
    // A 429 may have arrived while this thread slept towards its slot.
    WaitOutBlock(lock, waited_out);
  }
}

std::chrono::nanoseconds RateGate::WaitAfter429(std::optional<std::string_view> retry_after,
                                                Clock::TimePoint now) {
  const std::optional<std::int64_t> at = retry_after ? ReadWhole(*retry_after) : std::nullopt;
  if (!at) return kWaitWithoutRetryAfter;
  // Times beyond the longest wait are cut before they are turned into a time point, so that
  // any number of seconds, however large, stays within the clock's range.
  const std::int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::int64_t longest = std::chrono::seconds(kLongestWait).count();
  if (*at > now_seconds + longest) return kLongestWait;
  // At 1000.4 s a header of 1010 gives 1011 - 1000.4 = 10.6 s; a time already past gives a
  // negative wait, which the clamp lifts to one second.
  const Clock::TimePoint until = Clock::TimePoint(std::chrono::seconds(*at + 1));
  return std::clamp<std::chrono::nanoseconds>(until - now, kShortestWait, kLongestWait);
}

void RateGate::On429(std::optional<std::string_view> retry_after, std::uint64_t& waited_out) {
  std::unique_lock lock(mutex_);
  const Clock::TimePoint now = clock_.Now();
  const Clock::TimePoint until = now + WaitAfter429(retry_after, now);
  ++too_many_requests_;
  ++block_generation_;
  if (until > blocked_until_) {
    // Adds just the part that extends the current pause: at 100 s, blocked until 110 s, a new end
    // of 115 s adds 5 s, not 15 s.
    waited_ += until - std::max(now, blocked_until_);
    blocked_until_ = until;
  }
  WaitOutBlock(lock, waited_out);
}

void RateGate::OnBudget(std::optional<std::int64_t> limit, std::optional<std::int64_t> remaining) {
  std::lock_guard lock(mutex_);
  // Each value is kept on its own, so an answer lacking one leaves the earlier figure in place.
  if (limit) last_limit_ = *limit;
  if (remaining) last_remaining_ = *remaining;
}

std::int64_t RateGate::TooManyRequests() const {
  std::lock_guard lock(mutex_);
  return too_many_requests_;
}

std::chrono::nanoseconds RateGate::WaitedFor429() const {
  std::lock_guard lock(mutex_);
  return waited_;
}

std::int64_t RateGate::LastLimit() const {
  std::lock_guard lock(mutex_);
  return last_limit_;
}

std::int64_t RateGate::LastRemaining() const {
  std::lock_guard lock(mutex_);
  return last_remaining_;
}

}  // namespace zf::crowdstrike
