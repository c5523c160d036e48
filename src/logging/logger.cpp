#include "logging/logger.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>

#include "logging/json_escape.h"
#include "platform/platform.h"

namespace zf::logging {
namespace {

constexpr std::string_view kLevelNames[] = {"debug", "info", "warn", "error"};

struct UtcFields {
  int year;
  unsigned month, day;
  long hours, minutes, seconds;
};

// Calendar fields in UTC, computed without the C library so that the host's time zone (and
// {fmt}'s local-time formatting of time points) never enters a log line.
UtcFields ToUtc(std::chrono::sys_seconds secs) {
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(secs - day);
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          static_cast<long>(time.hours().count()),
          static_cast<long>(time.minutes().count()),
          static_cast<long>(time.seconds().count())};
}

void AppendTimestamp(std::string& out, Clock::TimePoint t) {
  const UtcFields u = ToUtc(std::chrono::floor<std::chrono::seconds>(t));
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", u.year, u.month,
                 u.day, u.hours, u.minutes, u.seconds);
}

// The entry time as Go prints a UTC time with %v: "2006-01-02 15:04:05.999999999 +0000 UTC".
std::string GoTimeText(Clock::TimePoint t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  const UtcFields u = ToUtc(secs);
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", u.year, u.month, u.day,
                                 u.hours, u.minutes, u.seconds);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09d}", nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    text += "." + frac;
  }
  return text + " +0000 UTC";
}

void AppendField(std::string& out, const Field& field) {
  out.push_back('"');
  AppendJsonEscaped(out, field.key);
  out.append("\": ");
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          out.push_back('"');
          AppendJsonEscaped(out, v);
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
  if (!Enabled(level)) return;
  const auto now = clock_.Now();
  std::string line;
  line.reserve(32 + message.size());
  AppendTimestamp(line, now);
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
    if (auto written = output->Write(line); !written) {
      std::string report =
          fmt::format("{} write error: {}\n", GoTimeText(now), written.error().message());
      (void)platform::WriteStderr(report);
    }
  }
}

Status Logger::Flush() {
  std::string combined;
  for (const auto& output : outputs_) {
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
  if (line.back() != '\n') line.push_back('\n');
  (void)platform::WriteStderr(line);
}

}  // namespace zf::logging
