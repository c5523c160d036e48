// The one road for reading the time and for waiting.
//
// Every pause of the program (waits between attempts, waits after HTTP 429, the 10-minute token
// renewal) goes through a Clock, so that tests substitute FakeClock and never really wait.
// Implementations are thread-safe.
#pragma once

#include <chrono>
#include <stop_token>

namespace zf {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // The current wall-clock time.
  virtual TimePoint Now() const = 0;

  // A pause in the caller's own flow (retry waits). Returns when `duration` has elapsed.
  virtual void Sleep(std::chrono::nanoseconds duration) = 0;

  // A background timer (token renewal): waits `duration` or until `stop` is requested.
  // Returns true when the full time elapsed, false when stopped.
  virtual bool WaitFor(std::chrono::nanoseconds duration, std::stop_token stop) = 0;
};

// The real clock. Its pauses are multiplied by `scale` (1.0 in production; end-to-end tests may
// give the binary a smaller factor through a test-only setting).
class SystemClock final : public Clock {
 public:
  explicit SystemClock(double scale = 1.0) : scale_(scale) {}
  TimePoint Now() const override;
  void Sleep(std::chrono::nanoseconds duration) override;
  bool WaitFor(std::chrono::nanoseconds duration, std::stop_token stop) override;

 private:
  std::chrono::nanoseconds Scaled(std::chrono::nanoseconds d) const;
  double scale_;
};

}  // namespace zf
