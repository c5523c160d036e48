// Log-file retention: at start-up the log file loses the lines dated before a window of whole
// days. A line's date is the text before its first tab when that is an RFC 3339 date-time;
// lines without one (continuation lines of multi-line messages, blank lines, text written by
// other programs) are always kept. Instants are compared, so time zones do not matter.
//
// Runs once on the start-up thread, before the log file is opened for writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"

namespace zf::logging {

// The instant (nanoseconds since the epoch) before which lines are dropped: `now` minus `days`
// times 24 hours. Nothing when the window does not fit a signed 64-bit nanosecond count (more
// than about 292 years): such a retention keeps every line. A negative `days` puts the cutoff
// after `now`, so every dated line is dropped.
std::optional<__int128> RetentionCutoff(Clock::TimePoint now, std::int64_t days);

// `content` without the lines dated strictly before `cutoff`. The content is split at every
// "\n" and the kept pieces are joined with "\n" again, so a final line end survives unless
// every line before it is dropped.
std::string DropOldLines(std::string_view content, std::optional<__int128> cutoff);

// Trims the file at `path` when it can be read and is not empty; the file is rewritten even
// when no line is dropped. The kept lines are streamed into a temporary file beside the log
// (with the log's permission bits) that then replaces it, so the memory used does not depend
// on the log's size and a failure at any point leaves the old log as it was. Returns the
// rewrite's error; an unreadable or empty file is left alone and is not an error.
Status TrimLogFile(const std::string& path, std::int64_t days, Clock::TimePoint now);

}  // namespace zf::logging
