/*
 * Keeps the simulator's shared state behind one mutex: the current feed, the queued faults, two
 * JSON logs and the stop flag. The key and the feed directory are const and are read without the
 * lock. The mutex is not recursive, so a method that holds it must not call another that locks.
 * Stop sets the flag and wakes the threads waiting in Pause.
 */
#include "sim_state.h"

#include <cstdio>

namespace zorvik_sim {

std::string_view KeyCheckName(KeyCheck check) {
  switch (check) {
    case KeyCheck::kValid:
      return "valid";
    case KeyCheck::kInvalid:
      return "invalid";
    case KeyCheck::kMissing:
      return "missing";
  }
  return "?";
}

SimState::SimState(std::string api_key, std::optional<std::filesystem::path> feed_dir)
    : api_key_(std::move(api_key)), feed_dir_(std::move(feed_dir)) {}

KeyCheck SimState::CheckApiKey(const std::optional<std::string>& presented) const {
  if (!presented) return KeyCheck::kMissing;
  // Also keeps the modulo below from dividing by zero.
  if (api_key_.empty()) return KeyCheck::kInvalid;
  // Compared without an early exit so the answer time says nothing about the key.
  unsigned char diff = presented->size() == api_key_.size() ? 0 : 1;
  // The index wraps, so a longer value never reads past the key. With key "abcd", "abcdabcd"
  // matches at every byte and is refused only because the length difference already set diff to 1.
  for (std::size_t i = 0; i < presented->size(); ++i) {
    diff |= static_cast<unsigned char>((*presented)[i] ^ api_key_[i % api_key_.size()]);
  }
  return diff == 0 ? KeyCheck::kValid : KeyCheck::kInvalid;
}

FeedInfo SimState::SetFeed(std::filesystem::path path, std::string file_uri) {
  std::lock_guard lock(mutex_);
  // Must run under the lock, because NewFileUri advances the shared generator.
  if (file_uri.empty()) file_uri = NewFileUri();
  feed_ = FeedInfo{std::move(path), std::move(file_uri)};
  return *feed_;
}

std::expected<FeedInfo, std::string> SimState::SelectFeed(std::string_view file_name,
                                                          std::string file_uri) {
  if (!feed_dir_) {
    return std::unexpected("no feed directory: start zorvik-sim with --feed-dir to pick feeds");
  }
  // ".." holds no separator and needs its own test, while "../x" is caught by the search. Refusing
  // "/" also matters for absolute names, since joining one to feed_dir_ would replace the
  // directory.
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected("a feed is named by a plain file name in the feed directory");
  }
  std::filesystem::path path = *feed_dir_ / std::filesystem::path(file_name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected("no such feed file in the feed directory: " + std::string(file_name));
  }
  // The lock is first taken inside SetFeed; holding it here would deadlock.
  return SetFeed(std::move(path), std::move(file_uri));
}

std::optional<FeedInfo> SimState::Feed() const {
  std::lock_guard lock(mutex_);
  return feed_;
}

void SimState::AddFaults(std::vector<Fault> faults) {
  std::lock_guard lock(mutex_);
  for (auto& fault : faults) faults_.Add(std::move(fault));
}

std::optional<Fault> SimState::NextFault(Endpoint endpoint) {
  std::lock_guard lock(mutex_);
  return faults_.Next(endpoint);
}

nlohmann::json SimState::PendingFaults() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& fault : faults_.Pending()) out.push_back(FaultToJson(fault));
  return out;
}

void SimState::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.Clear();
}

std::int64_t SimState::LogRequest(nlohmann::json entry) {
  std::lock_guard lock(mutex_);
  // The counter outlives ClearRequests and Reset: after entries 1 to 3 and a clear, the next one
  // is 4, so numbers are not reused.
  std::int64_t seq = next_seq_++;
  entry["seq"] = seq;
  requests_.push_back(std::move(entry));
  return seq;
}

nlohmann::json SimState::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void SimState::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_ = nlohmann::json::array();
}

void SimState::RecordTelemetry(nlohmann::json report) {
  std::lock_guard lock(mutex_);
  telemetry_.push_back(std::move(report));
}

nlohmann::json SimState::Telemetry() const {
  std::lock_guard lock(mutex_);
  return telemetry_;
}

void SimState::ClearTelemetry() {
  std::lock_guard lock(mutex_);
  telemetry_ = nlohmann::json::array();
}

void SimState::Reset() {
  std::lock_guard lock(mutex_);
  faults_.Clear();
  requests_ = nlohmann::json::array();
  telemetry_ = nlohmann::json::array();
}

// The wait releases the mutex, so other requests go on meanwhile. The predicate covers spurious
// wake-ups and makes a call after Stop return false at once.
bool SimState::Pause(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  return !stop_signal_.wait_for(lock, duration, [this] { return stopping_; });
}

void SimState::Stop() {
  {
    // Setting the flag under the mutex keeps a thread in Pause from missing the wake-up between
    // testing the flag and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
}

bool SimState::Stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

// Call with mutex_ held. The two draws supply 128 bits, and the masks overwrite the version digit
// and the top two variant bits. The fourth group thus lies between 8000 and bfff. The text takes
// 41 characters plus the terminator, which fits the buffer.
std::string SimState::NewFileUri() {
  std::uint64_t high = uuid_source_();
  std::uint64_t low = uuid_source_();
  high = (high & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;    // RFC 4122 variant
  char text[64];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%012llx.json",
                static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xffff),
                static_cast<unsigned>(high & 0xffff), static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xffffffffffffULL));
  return text;
}

}  // namespace zorvik_sim
