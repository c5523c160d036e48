/*
 * Real time and real waiting on the system clock; both kinds of wait pass through Scaled, while
 * Now stays unscaled.
 */
#include "common/clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zf {

Clock::TimePoint SystemClock::Now() const { return std::chrono::system_clock::now(); }

std::chrono::nanoseconds SystemClock::Scaled(std::chrono::nanoseconds d) const {
  if (scale_ == 1.0) return d;
  return std::chrono::nanoseconds(
      static_cast<std::chrono::nanoseconds::rep>(static_cast<double>(d.count()) * scale_));
}

void SystemClock::Sleep(std::chrono::nanoseconds duration) {
  if (duration > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(Scaled(duration));
}

bool SystemClock::WaitFor(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // Nothing notifies cv, and the false predicate sends a spurious wake-up back to waiting, so only
  // the time running out or a stop request ends this.
  cv.wait_for(lock, stop, Scaled(duration), [] { return false; });
  return !stop.stop_requested();
}

}  // namespace zf
