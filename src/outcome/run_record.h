// What a run or a maintenance mode leaves for the summary and metrics files besides the status
// report's metrics: its mode, its outcome, the start and length of each phase and a few counts
// of its own (feed lines read, invalid and stored, bytes downloaded).
// None of this goes into the status report or the log.
//
// Thread-safe: any thread may add counts; phases are begun and ended by the run's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"

namespace zf::outcome {

// Names of the run's own counts.
inline constexpr std::string_view kFeedLinesRead = "feed_lines_read";
inline constexpr std::string_view kFeedLinesInvalid = "feed_lines_invalid";
inline constexpr std::string_view kFeedLinesStored = "feed_lines_stored";
inline constexpr std::string_view kFeedBytesDownloaded = "feed_bytes_downloaded";

struct PhaseTime {
  int number = 0;  // 0: loading the feed; 1 to 4: the phases of the run
  std::string name;
  Clock::TimePoint start;
  std::chrono::nanoseconds duration{0};
};

class RunRecord {
 public:
  explicit RunRecord(Clock::TimePoint start) : start_(start) {}

  Clock::TimePoint start() const { return start_; }

  // "run", "plan", "cleanUp", "dumpAll" or "matchCount"; empty until a mode is chosen.
  void SetMode(std::string mode);
  std::string mode() const;

  // The error that ended the run or mode (the last one set wins).
  void SetError(std::string text);
  std::optional<std::string> error() const;

  // Begins a phase, ending the one still open.
  void BeginPhase(int number, std::string name, Clock::TimePoint now);
  // Ends the open phase, if any.
  void EndPhase(Clock::TimePoint now);
  // Phases in the order they began; an open phase shows its length up to `now`.
  std::vector<PhaseTime> Phases(Clock::TimePoint now) const;

  void Add(std::string_view name, std::int64_t count);
  // A count never added is 0.
  std::int64_t Get(std::string_view name) const;
  std::map<std::string, std::int64_t, std::less<>> Counts() const;

 private:
  const Clock::TimePoint start_;
  mutable std::mutex mutex_;
  std::string mode_;
  std::optional<std::string> error_;
  std::vector<PhaseTime> phases_;
  bool phase_open_ = false;
  std::map<std::string, std::int64_t, std::less<>> counts_;
};

}  // namespace zf::outcome
