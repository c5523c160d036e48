/*
 * Turns each entry into one finished line and hands that same string to the outputs in order. Log
 * does the work for the four level methods: it filters by level, takes the time, then appends
 * level name, escaped message and fields. Trouble with an output goes straight to standard error
 * and does not reach the caller of Log, whereas Flush returns its errors. PlainLog uses neither a
 * Logger nor its level.
 */
#include "logging/logger.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>

#include "json/date_time.h"
#include "json/string.h"
#include "platform/platform.h"

namespace zf::logging {
namespace {

// Indexed by the numeric value of Level, so the order must follow the enum: kWarn is 2 and prints
// "warn".
constexpr std::string_view kLevelNames[] = {"debug", "info", "warn", "error"};

// The time of a write-error line: "2006-01-02 15:04:05.999999999 +0000 UTC" (fraction without
// trailing zeros, as in the log's own time stamps).
std::string WriteErrorTime(Clock::TimePoint t) {
  std::string text = json::FormatRfc3339(json::FromTimePoint(t));  // ...T15:04:05.999999999Z
  // Relies on the text having a "T" and ending in "Z": 2024-03-07T08:05:09.5Z becomes "2024-03-07
  // 08:05:09.5 +0000 UTC".
  text[text.find('T')] = ' ';
  text.pop_back();
  return text + " +0000 UTC";
}

void AppendField(std::string& out, const Field& field) {
  out.push_back('"');
  json::AppendJsonEscaped(out, field.key);
  out.append("\": ");
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // The variant's type picks the JSON form: an integer field "count" of 3 gives "count": 3,
        // while the string "3" gives "count": "3". Integers take the last branch.
        if constexpr (std::is_same_v<V, std::string>) {
          out.push_back('"');
          json::AppendJsonEscaped(out, v);
          out.push_back('"');
        } else if constexpr (std::is_same_v<V, bool>) {
          out.append(v ? "true" : "false");
        } else if constexpr (std::is_same_v<V, double>) {
          // JSON has no NaN or infinity; they are written as strings so the line stays valid.
          if (std::isnan(v)) {
            out.append("\"NaN\"");
          } else if (std::isinf(v)) {
            out.append(v > 0 ? "\"+Inf\"" : "\"-Inf\"");
          } else {
            fmt::format_to(std::back_inserter(out), "{}", v);
          }
        } else {
          fmt::format_to(std::back_inserter(out), "{}", v);
        }
      },
      field.value);
}

// Message text with control characters escaped, so that one entry is always one line and
// remote text cannot forge entries: "\n", "\r", "\t", and "\u00XX" for the others.
void AppendMessage(std::string& out, std::string_view message) {
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    // The unsigned value matters here: bytes from 0x80 up pass unchanged, so UTF-8 text stays
    // readable, while DEL (0x7f) is escaped along with the codes below 0x20.
    if (byte >= 0x20 && byte != 0x7f) {
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", byte);
    }
  }
}

}  // namespace

Level ParseLevel(std::string_view name) {
  std::string lower(name);
  // std::tolower is undefined for negative values, so the lambda takes each character as unsigned
  // char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "debug") return Level::kDebug;
  if (lower == "warning") return Level::kWarn;
  if (lower == "error") return Level::kError;
  return Level::kInfo;
}

Logger::Logger(std::vector<std::shared_ptr<Output>> outputs, Level level, const Clock& clock)
    : outputs_(std::move(outputs)), level_(level), clock_(clock) {}

void Logger::Debug(std::string_view message, std::initializer_list<Field> fields) {
  Log(Level::kDebug, message, fields);
}
void Logger::Info(std::string_view message, std::initializer_list<Field> fields) {
  Log(Level::kInfo, message, fields);
}
void Logger::Warn(std::string_view message, std::initializer_list<Field> fields) {
  Log(Level::kWarn, message, fields);
}
void Logger::Error(std::string_view message, std::initializer_list<Field> fields) {
  Log(Level::kError, message, fields);
}

void Logger::Log(Level level, std::string_view message, std::initializer_list<Field> fields) {
  // Tested before any formatting, so a disabled entry costs little more than an atomic load here;
  // the caller has already built its fields by then.
  if (!Enabled(level)) return;
  // One clock reading serves both the entry and any write-error report about it.
  const auto now = clock_.Now();
  std::string line;
  line.reserve(32 + message.size());
  json::AppendUtcSeconds(line, now);
  line.push_back('\t');
  line.append(kLevelNames[static_cast<int>(level)]);
  line.push_back('\t');
  AppendMessage(line, message);
  if (fields.size() != 0) {
    line.append("\t{");
    bool first = true;
    for (const Field& field : fields) {
      if (!first) line.append(", ");
      first = false;
      AppendField(line, field);
    }
    line.push_back('}');
  }
  line.push_back('\n');
  for (const auto& output : outputs_) {
    // The report bypasses Log, which would send it to the failing output again. The loop then goes
    // on, so one broken output does not keep the line from the next.
    if (auto written = output->Write(line); !written) {
      std::string report =
          fmt::format("{} write error: {}\n", WriteErrorTime(now), written.error().message());
      (void)platform::WriteStderr(report);
    }
  }
}

Status Logger::Flush() {
  std::string combined;
  for (const auto& output : outputs_) {
    // A failure does not end the loop, so later outputs are still synced; two failures are joined
    // as "first; second".
    if (auto synced = output->Sync(); !synced) {
      if (!combined.empty()) combined.append("; ");
      combined.append(synced.error().message());
    }
  }
  if (!combined.empty()) return Fail(std::move(combined));
  return {};
}

void PlainLog(std::string_view message) {
  const std::tm local = platform::LocalTime(std::time(nullptr));
  std::string line = fmt::format("{:%Y/%m/%d %H:%M:%S} {}", local, message);
  // The line starts with the time stamp and so is never empty, which back() requires. A message
  // that already ends in a newline gets no second one.
  if (line.back() != '\n') line.push_back('\n');
  (void)platform::WriteStderr(line);
}

}  // namespace zf::logging
