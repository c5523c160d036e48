// The per-tenant request rate limit: fixed one-minute windows on the simulator clock. With a
// limit of 0 nothing is refused and the headers report the service's usual 6,000 a minute.
// Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

namespace falcon_sim {

struct RateDecision {
  bool allowed = true;
  int64_t limit = 0;
  int64_t remaining = 0;
  int64_t retry_after = 0;  // epoch seconds when the current window ends
};

class RateLimiter {
 public:
  static constexpr int64_t kServiceLimit = 6000;

  void SetLimit(int64_t per_minute);
  int64_t Limit() const;
  // Counts one request at `now` (microseconds) and says whether it may be served.
  RateDecision Take(int64_t now);
  void Reset();

 private:
  mutable std::mutex mutex_;
  int64_t per_minute_ = 0;
  int64_t window_ = -1;
  int64_t used_ = 0;
};

}  // namespace falcon_sim
