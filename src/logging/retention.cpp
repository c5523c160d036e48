#include "logging/retention.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "json/date_time.h"
#include "platform/platform.h"

namespace zf::logging {
namespace {

constexpr __int128 kNanosPerDay = static_cast<__int128>(24) * 3600 * 1'000'000'000;

bool DatedBefore(std::string_view line, __int128 cutoff) {
  const std::string_view stamp = line.substr(0, line.find('\t'));
  const auto instant = json::ParseRfc3339(stamp);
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
  auto in = platform::File::OpenRead(path);
  if (!in) return {};
  const auto cutoff = RetentionCutoff(now, days);

  // The kept lines go to a temporary file beside the log, which then replaces it in one step:
  // memory does not grow with the log, and a crash or a full disk leaves the old log whole.
  auto out = platform::File::CreateTempBeside(path);
  if (!out) return std::unexpected(out.error());
  const std::string temporary = out->name();
  auto fail = [&](const Error& error) -> Status {
    (void)out->Close();
    (void)platform::RemoveFile(temporary);
    return std::unexpected(error);
  };
  if (auto mode = platform::FileMode(path)) {
    if (auto set = out->SetMode(*mode); !set) return fail(set.error());
  }

  constexpr std::size_t kChunk = 1 << 16;
  auto buffer = std::make_unique<char[]>(kChunk);
  std::string line;   // the current piece; one line is held at a time
  std::string kept;   // what goes out next, written in large blocks
  bool first = true;  // no kept piece yet: the next one gets no "\n" in front
  bool empty = true;
  auto keep = [&](std::string_view piece) {
    if (cutoff && DatedBefore(piece, *cutoff)) return;
    if (!first) kept.push_back('\n');
    kept.append(piece);
    first = false;
  };
  while (true) {
    auto n = in->Read(buffer.get(), kChunk);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    empty = false;
    std::string_view chunk(buffer.get(), *n);
    for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos;) {
      line.append(chunk.substr(0, end));
      keep(line);
      line.clear();
      chunk.remove_prefix(end + 1);
    }
    line.append(chunk);
    if (kept.size() >= kChunk) {
      if (auto written = out->Write(kept); !written) return fail(written.error());
      kept.clear();
    }
  }
  if (empty) {
    // An empty log is left alone.
    (void)out->Close();
    (void)platform::RemoveFile(temporary);
    return {};
  }
  keep(line);
  if (auto written = out->Write(kept); !written) return fail(written.error());
  if (auto synced = out->Sync(); !synced) return fail(synced.error());
  if (auto closed = out->Close(); !closed) return fail(closed.error());
  // Windows replaces no file that is still open, even for reading.
  (void)in->Close();
  if (auto moved = platform::ReplaceFile(temporary, path); !moved) return fail(moved.error());
  return {};
}

}  // namespace zf::logging
