// Every indicator a run did not write or dropped on purpose: counted under the name of the
// counter that also counts it (for example "add_errors" or "updates_otherSources"), and, when a
// rejects file is open, appended to it as one JSON Lines record:
//
//   {"time":"2024-03-07T08:05:09Z","phase":3,"value":"evil.com","type":"domain",
//    "reason":"<Falcon's row message>","counter":"add_errors"}
//
// Phase 0 is the loading of the feed; its records also carry "line" (1-based). Values and
// reasons are escaped as JSON (invalid UTF-8 becomes U+FFFD). Every record is written with one
// write call as soon as it is known, so the file is complete however the process ends.
//
// Thread-safe: the import workers and the run's thread refuse indicators at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "platform/platform.h"

namespace zf::outcome {

// Reasons that are not Falcon's own row messages.
inline constexpr std::string_view kReasonOtherSource = "held by another source";
inline constexpr std::string_view kReasonUnreadableLine = "unreadable feed line";
inline constexpr std::string_view kReasonTypeLimit = "type limit";
inline constexpr std::string_view kReasonTenantFull = "tenant full";
inline constexpr std::string_view kReasonNoClient = "no worker could create a crowdstrike client";

// Counters that exist only here (the others are metrics of the status report).
inline constexpr std::string_view kCounterInvalidLines = "feed_invalidLines";

// The phase of the run a metric prefix belongs to: "expired_" 1, "updates_" and "update_" 2,
// "add_" 3, "d99_" 4; 0 for anything else.
int PhaseOf(std::string_view metric_prefix);

struct Refusal {
  int phase = 0;
  std::string_view value;
  std::string_view type;
  std::string_view reason;
  std::string_view counter;
  std::optional<std::int64_t> line;  // the feed line, for phase 0
};

class Refusals {
 public:
  explicit Refusals(const Clock& clock) : clock_(clock) {}

  // Appends the records of this run to the file at `path` (created when missing). Error:
  // "could not open rejects file: open <path>: <reason>"; nothing is written then.
  Status OpenFile(const std::string& path);

  void Refuse(const Refusal& refusal);

  // Refused indicators per counter name.
  std::map<std::string, std::int64_t, std::less<>> Counts() const;
  // The first failure to write a record, if any (later records are still tried).
  std::optional<Error> WriteError() const;

 private:
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::optional<platform::File> file_;
  std::optional<Error> write_error_;
  std::map<std::string, std::int64_t, std::less<>> counts_;
};

// The JSON Lines record of `refusal`, with its line end.
std::string RefusalRecord(const Refusal& refusal, Clock::TimePoint time);

}  // namespace zf::outcome
