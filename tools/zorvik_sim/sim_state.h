// Everything zorvik-sim remembers between requests: the feed on offer, the API key, the fault
// script, the request log and the status reports received, plus the stop signal that cuts
// every deliberate pause short so the server can shut down at once.
//
// All members are safe to call from the server's worker threads at the same time; one mutex
// guards the data, and the logs are handed out as copies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fault.h"

namespace zorvik_sim {

struct FeedInfo {
  std::filesystem::path path;  // the file the GET streams
  std::string file_uri;        // the name the HEAD announces in X-File-Uri
};

enum class KeyCheck { kValid, kInvalid, kMissing };
std::string_view KeyCheckName(KeyCheck check);

class SimState {
 public:
  // `feed_dir`, when set, is the only directory from which the admin interface may pick a
  // feed; without it the feed can be chosen on the command line only.
  SimState(std::string api_key, std::optional<std::filesystem::path> feed_dir);

  KeyCheck CheckApiKey(const std::optional<std::string>& presented) const;

  // Offers `path` as the current feed. An empty `file_uri` gets a fresh "<uuid>.json" name.
  FeedInfo SetFeed(std::filesystem::path path, std::string file_uri);
  // Offers the file `file_name` of the feed directory. Fails when there is no feed directory,
  // when the name is not a plain file name or when no such regular file exists.
  std::expected<FeedInfo, std::string> SelectFeed(std::string_view file_name, std::string file_uri);
  std::optional<FeedInfo> Feed() const;

  void AddFaults(std::vector<Fault> faults);
  std::optional<Fault> NextFault(Endpoint endpoint);
  nlohmann::json PendingFaults() const;
  void ClearFaults();

  // Appends to the request log; the entry gets the next sequence number ("seq", from 1), which
  // is returned.
  std::int64_t LogRequest(nlohmann::json entry);
  nlohmann::json Requests() const;
  void ClearRequests();

  void RecordTelemetry(nlohmann::json report);
  nlohmann::json Telemetry() const;
  void ClearTelemetry();

  // Forgets faults, requests and reports; the feed stays.
  void Reset();

  // Waits for `duration`; false when the server is stopping (possibly before the time is up).
  bool Pause(std::chrono::milliseconds duration) const;
  void Stop();
  bool Stopping() const;

 private:
  std::string NewFileUri();

  const std::string api_key_;
  const std::optional<std::filesystem::path> feed_dir_;
  mutable std::mutex mutex_;
  mutable std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::optional<FeedInfo> feed_;
  FaultScript faults_;
  std::int64_t next_seq_ = 1;
  nlohmann::json requests_ = nlohmann::json::array();
  nlohmann::json telemetry_ = nlohmann::json::array();
  std::mt19937_64 uuid_source_{std::random_device{}()};
};

}  // namespace zorvik_sim
