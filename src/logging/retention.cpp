#include "logging/retention.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "logging/rfc3339.h"
#include "platform/platform.h"

namespace zf::logging {
namespace {

constexpr __int128 kNanosPerDay = static_cast<__int128>(24) * 3600 * 1'000'000'000;

bool DatedBefore(std::string_view line, __int128 cutoff) {
  const std::string_view stamp = line.substr(0, line.find('\t'));
  const auto instant = ParseRfc3339(stamp);
  return instant && instant->Nanoseconds() < cutoff;
}

}  // namespace

std::optional<__int128> RetentionCutoff(Clock::TimePoint now, std::int64_t days) {
  const __int128 window = static_cast<__int128>(days) * kNanosPerDay;
  if (window > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  const __int128 now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return now_ns - window;
}

std::string DropOldLines(std::string_view content, std::optional<__int128> cutoff) {
  if (!cutoff) return std::string(content);
  std::string kept;
  kept.reserve(content.size());
  bool first = true;
  while (true) {
    const std::size_t end = content.find('\n');
    const std::string_view piece = content.substr(0, end);
    if (!DatedBefore(piece, *cutoff)) {
      if (!first) kept.push_back('\n');
      kept.append(piece);
      first = false;
    }
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return kept;
}

Status TrimLogFile(const std::string& path, std::int64_t days, Clock::TimePoint now) {
  // Only a regular file has an end to read up to and can be rewritten: a log path naming a
  // device or a pipe (/dev/stdout, /dev/full) would be read for ever, or until data comes.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(platform::FsPath(path), ec)) return {};
  auto content = platform::ReadWholeFile(path);
  if (!content || content->empty()) return {};
  return platform::ReplaceFileContent(path, DropOldLines(*content, RetentionCutoff(now, days)));
}

}  // namespace zf::logging
