// The simulator's notion of "now": the system clock plus an offset that tests move (token
// expiry, expired indicators and rate-limit windows all read it), and the time texts of the
// API. Thread-safe: the offset is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace falcon_sim {

class SimClock {
 public:
  // Microseconds since the Unix epoch, UTC.
  int64_t NowMicros() const;
  void Advance(int64_t micros) { offset_ += micros; }
  // From now on the clock reads `micros` and keeps running from there.
  void Set(int64_t micros);
  void Reset() { offset_ = 0; }

 private:
  std::atomic<int64_t> offset_{0};
};

// "2024-10-23T13:42:02.123456Z": RFC 3339 in UTC with six fractional digits.
std::string FormatTimestamp(int64_t micros);
// The same text appended to `out`.
void AppendTimestamp(std::string& out, int64_t micros);

// Reads RFC 3339 date-times ("2024-10-23T13:42:02Z", with an optional fraction of up to nine
// digits, and Z or a ±hh:mm / ±hhmm offset) and plain dates ("2024-10-23", midnight UTC).
// Nothing when the text is none of these.
std::optional<int64_t> ParseTimestamp(std::string_view text);

}  // namespace falcon_sim
