/*
 * Turns a JSON array of rows into a lookup table, answers lookups from it and writes it back as
 * JSON. Replace and Find both lower-case type and value for the key, while each entry keeps its
 * given spelling for ToJson. One mutex guards the table in every method.
 */
#include "device_counts.h"

#include "indicator.h"

namespace falcon_sim {

using nlohmann::json;

bool DeviceCounts::Replace(const json& rows, std::string& error) {
  if (!rows.is_array()) {
    error = "device counts must be a JSON array";
    return false;
  }
  // Filled without the lock and swapped in at the end, so a bad row leaves table_ as it was.
  std::map<std::pair<std::string, std::string>, Entry> table;
  for (const auto& row : rows) {
    if (!row.is_object() || !row.contains("type") || !row["type"].is_string() ||
        !row.contains("value") || !row["value"].is_string() || !row.contains("device_count") ||
        !row["device_count"].is_number_integer()) {
      error = "each device count needs a string type and value and an integer device_count";
      return false;
    }
    Entry entry{row["type"], row["value"], row["device_count"]};
    // Rows that differ only in case share a key; the last one wins.
    table[{AsciiLower(entry.type), AsciiLower(entry.value)}] = entry;
  }
  std::lock_guard lock(mutex_);
  table_ = std::move(table);
  return true;
}

std::optional<int64_t> DeviceCounts::Find(const std::string& type, const std::string& value) const {
  std::lock_guard lock(mutex_);
  auto it = table_.find({AsciiLower(type), AsciiLower(value)});
  if (it == table_.end()) return std::nullopt;
  return it->second.count;
}

json DeviceCounts::ToJson() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& [key, entry] : table_) {
    out.push_back({{"type", entry.type}, {"value", entry.value}, {"device_count", entry.count}});
  }
  return out;
}

void DeviceCounts::Clear() {
  std::lock_guard lock(mutex_);
  table_.clear();
}

}  // namespace falcon_sim
