#include "logging/logger.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "logging/json_escape.h"

namespace zf::logging {
namespace {

constexpr std::string_view kLevelNames[] = {"debug", "info", "warn", "error"};

void AppendTimestamp(std::string& out, Clock::TimePoint t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  fmt::format_to(std::back_inserter(out), "{:%Y-%m-%dT%H:%M:%S}Z", secs);
}

// The entry time as Go prints a UTC time with %v: "2006-01-02 15:04:05.999999999 +0000 UTC".
std::string GoTimeText(Clock::TimePoint t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::string text = fmt::format("{:%Y-%m-%d %H:%M:%S}", secs);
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
        } else {
          fmt::format_to(std::back_inserter(out), "{}", v);
        }
      },
      field.value);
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
  line.append(message);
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
      std::string report = fmt::format("{} write error: {}\n", GoTimeText(now), written.error().message());
      [[maybe_unused]] auto n = ::write(STDERR_FILENO, report.data(), report.size());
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
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = fmt::format("{:%Y/%m/%d %H:%M:%S} {}", local, message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace zf::logging
