// The feed store: indicators keyed by their value in lower case (full Unicode lower-casing),
// at most one record per key, records held by value.
//
// Not thread-safe: one thread fills, prunes and walks it; it must not change during Iterate.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "crowdstrike/model.h"

namespace zf::crowdstrike {

// Lower-cases UTF-8 text rune by rune (Unicode simple case mapping); invalid bytes become U+FFFD.
std::string ToLowerUnicode(std::string_view text);

class IocStore {
 public:
  // Stores a copy under the lower-cased value, replacing any record under that key.
  void Add(IOCModel record);
  // A copy of the record under the lower-cased key, or nothing.
  std::optional<IOCModel> Get(std::string_view key) const;
  // A view of the record under the lower-cased key, or nullptr; valid until the next change.
  const IOCModel* Find(std::string_view key) const;
  void Remove(std::string_view key);
  std::size_t Len() const { return records_.size(); }

  // Hands every record to `visit` once, as its own copy, in no fixed order.
  template <class Visit>
  void Iterate(Visit&& visit) const {
    for (const auto& [key, record] : records_) {
      IOCModel copy = record;
      visit(std::move(copy));
    }
  }

 private:
  std::unordered_map<std::string, IOCModel> records_;
};

}  // namespace zf::crowdstrike
