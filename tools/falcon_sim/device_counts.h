// The answers of the device-count endpoint: how many hosts saw each indicator, keyed by type
// and value (value compared ignoring ASCII case). Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace falcon_sim {

class DeviceCounts {
 public:
  // Replaces the table with rows {"type", "value", "device_count"}; nothing changes and
  // `error` is set when a row is not of that form.
  bool Replace(const nlohmann::json& rows, std::string& error);
  std::optional<int64_t> Find(const std::string& type, const std::string& value) const;
  nlohmann::json ToJson() const;
  void Clear();

 private:
  struct Entry {
    std::string type, value;
    int64_t count;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> table_;  // keyed by lower-cased texts
};

}  // namespace falcon_sim
