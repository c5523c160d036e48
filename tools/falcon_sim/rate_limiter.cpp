/*
 * Counts requests per window under one mutex, starting again from zero when the clock enters
 * another window.
 */
#include "rate_limiter.h"

#include <algorithm>

namespace falcon_sim {

void RateLimiter::SetLimit(int64_t per_minute) {
  std::lock_guard lock(mutex_);
  per_minute_ = std::max<int64_t>(0, per_minute);
}

int64_t RateLimiter::Limit() const {
  std::lock_guard lock(mutex_);
  return per_minute_;
}

RateDecision RateLimiter::Take(int64_t now) {
  std::lock_guard lock(mutex_);
  int64_t window = now / 60'000'000;
  if (window != window_) {
    window_ = window;
    used_ = 0;
  }
  RateDecision decision;
  decision.limit = per_minute_ > 0 ? per_minute_ : kServiceLimit;
  // At 90,000,000 microseconds the window is 1, so this gives second 120.
  decision.retry_after = (window + 1) * 60;
  if (per_minute_ > 0 && used_ >= per_minute_) {
    // Refused requests are not counted, so `used_` never passes the limit here.
    decision.allowed = false;
    decision.remaining = 0;
    return decision;
  }
  ++used_;
  decision.remaining = std::max<int64_t>(0, decision.limit - used_);
  return decision;
}

void RateLimiter::Reset() {
  std::lock_guard lock(mutex_);
  window_ = -1;
  used_ = 0;
}

}  // namespace falcon_sim
