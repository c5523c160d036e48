// A Clock for tests: Sleep() returns at once and records the pause; WaitFor() blocks until the
// test advances the background time past it (AdvanceBackground) or the stop is requested.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/clock.h"

namespace zf {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365 * 55))
      : now_(start) {}

  TimePoint Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void Sleep(std::chrono::nanoseconds duration) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    now_ += std::chrono::duration_cast<TimePoint::duration>(duration);
  }

  bool WaitFor(std::chrono::nanoseconds duration, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    auto deadline = background_ + duration;
    ++waiters_;
    cv_.notify_all();
    bool elapsed = cv_.wait(lock, stop, [&] { return background_ >= deadline; });
    --waiters_;
    return elapsed;
  }

  // Moves the background timers' time forward and wakes the timers that are due.
  void AdvanceBackground(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    background_ += by;
    cv_.notify_all();
  }

  // Blocks until at least `n` background timers are waiting.
  void AwaitWaiters(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waiters_ >= n; });
  }

  void SetNow(TimePoint t) {
    std::lock_guard lock(mutex_);
    now_ = t;
  }

  // The pauses taken through Sleep(), in order.
  std::vector<std::chrono::nanoseconds> Sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  void ClearSleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  TimePoint now_;
  std::chrono::nanoseconds background_{0};
  int waiters_ = 0;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace zf
