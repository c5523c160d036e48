// The feed store: indicators keyed by their value in lower case (full Unicode lower-casing),
// at most one record per key, records held by value.
//
// The lower-cased key is not stored beside the record: lookups hash and compare the records'
// values lower-cased on the fly, which keeps a store of a million records a good deal smaller.
//
// Not thread-safe: one thread fills, prunes and walks it; it must not change during Iterate.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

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
    for (const IOCModel& record : records_) {
      IOCModel copy = record;
      visit(std::move(copy));
    }
  }

 private:
  // Hash and equality of texts under lower-casing; records stand for their value. The hash is
  // deliberately not noexcept: that makes the container keep each node's hash, so rehashing and
  // walking a bucket do not lower-case the values again.
  struct LowerHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const;
    std::size_t operator()(const IOCModel& record) const { return (*this)(record.value); }
  };
  struct LowerEqual {
    using is_transparent = void;
    static bool Same(std::string_view a, std::string_view b) noexcept;
    bool operator()(const IOCModel& a, const IOCModel& b) const noexcept {
      return Same(a.value, b.value);
    }
    bool operator()(std::string_view a, const IOCModel& b) const noexcept {
      return Same(a, b.value);
    }
    bool operator()(const IOCModel& a, std::string_view b) const noexcept {
      return Same(a.value, b);
    }
  };

  std::unordered_set<IOCModel, LowerHash, LowerEqual> records_;
};

}  // namespace zf::crowdstrike
