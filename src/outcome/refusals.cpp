#include "outcome/refusals.h"

#include <fmt/format.h>

#include "json/date_time.h"
#include "json/string.h"

namespace zf::outcome {

int PhaseOf(std::string_view metric_prefix) {
  if (metric_prefix == "expired_") return 1;
  if (metric_prefix == "updates_" || metric_prefix == "update_") return 2;
  if (metric_prefix == "add_") return 3;
  if (metric_prefix == "d99_") return 4;
  return 0;
}

std::string RefusalRecord(const Refusal& refusal, Clock::TimePoint time) {
  std::string out =
      fmt::format("{{\"time\":\"{}\",\"phase\":{}", json::FormatUtcSeconds(time), refusal.phase);
  if (refusal.line) out += fmt::format(",\"line\":{}", *refusal.line);
  json::AppendJsonMember(out, "value", refusal.value);
  json::AppendJsonMember(out, "type", refusal.type);
  json::AppendJsonMember(out, "reason", refusal.reason);
  json::AppendJsonMember(out, "counter", refusal.counter);
  out += "}\n";
  return out;
}

Status Refusals::OpenFile(const std::string& path) {
  auto file = platform::File::OpenAppend(path, platform::kLogFileMode);
  if (!file) {
    return FailWrap("could not open rejects file: %w", file.error());
  }
  std::lock_guard lock(mutex_);
  file_ = std::move(*file);
  return {};
}

void Refusals::Refuse(const Refusal& refusal) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(refusal.counter);
  if (it == counts_.end()) {
    counts_.emplace(std::string(refusal.counter), 1);
  } else {
    ++it->second;
  }
  if (!file_) return;
  if (auto written = file_->Write(RefusalRecord(refusal, clock_.Now()));
      !written && !write_error_) {
    write_error_ = written.error();
  }
}

std::map<std::string, std::int64_t, std::less<>> Refusals::Counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::optional<Error> Refusals::WriteError() const {
  std::lock_guard lock(mutex_);
  return write_error_;
}

}  // namespace zf::outcome
