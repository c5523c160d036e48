#include "outcome/run_record.h"

namespace zf::outcome {

void RunRecord::SetMode(std::string mode) {
  std::lock_guard lock(mutex_);
  mode_ = std::move(mode);
}

std::string RunRecord::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void RunRecord::SetError(std::string text) {
  std::lock_guard lock(mutex_);
  error_ = std::move(text);
}

std::optional<std::string> RunRecord::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void RunRecord::BeginPhase(int number, std::string name, Clock::TimePoint now) {
  std::lock_guard lock(mutex_);
  if (phase_open_) phases_.back().duration = now - phases_.back().start;
  phases_.push_back({number, std::move(name), now, std::chrono::nanoseconds(0)});
  phase_open_ = true;
}

void RunRecord::EndPhase(Clock::TimePoint now) {
  std::lock_guard lock(mutex_);
  if (!phase_open_) return;
  phases_.back().duration = now - phases_.back().start;
  phase_open_ = false;
}

std::vector<PhaseTime> RunRecord::Phases(Clock::TimePoint now) const {
  std::lock_guard lock(mutex_);
  std::vector<PhaseTime> phases = phases_;
  if (phase_open_) phases.back().duration = now - phases.back().start;
  return phases;
}

void RunRecord::Add(std::string_view name, std::int64_t count) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(name);
  if (it == counts_.end()) {
    counts_.emplace(std::string(name), count);
  } else {
    it->second += count;
  }
}

std::int64_t RunRecord::Get(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

std::map<std::string, std::int64_t, std::less<>> RunRecord::Counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace zf::outcome
