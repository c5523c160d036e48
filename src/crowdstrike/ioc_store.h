// The feed store: indicators keyed by their value in lower case (full Unicode lower-casing),
// at most one record per key, records held by value.
//
// A store may hold a million records for a whole run, so each record is kept packed into one
// block of bytes (its texts back to back, see ioc_store.cpp) rather than as an IOCModel with a
// dozen separately allocated texts and lists: a record then costs little more than its feed
// line. The lower-cased key is not stored either: lookups hash and compare the packed values
// lower-cased on the fly.
//
// Not thread-safe: one thread fills, prunes and walks it; it must not change during Iterate.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "crowdstrike/model.h"

namespace zf::crowdstrike {

class IocStore {
 public:
  IocStore() = default;
  // Not copyable: Find remembers a position inside this store.
  IocStore(const IocStore&) = delete;
  IocStore& operator=(const IocStore&) = delete;

  // Stores a copy under the lower-cased value, replacing any record under that key.
  void Add(IOCModel record);
  // A copy of the record under the lower-cased key, or nothing.
  std::optional<IOCModel> Get(std::string_view key) const;
  // A view of the record under the lower-cased key, or nullptr; valid until the next change
  // and the next Find.
  const IOCModel* Find(std::string_view key) const;
  void Remove(std::string_view key);
  // Removes the record the last Find returned, without looking it up again; nothing when that
  // Find found nothing or the store changed since.
  void RemoveFound();
  // Makes room for that many records without rehashing.
  void Reserve(std::size_t records);
  std::size_t Len() const { return records_.size(); }

  // Hands every record to `visit` once, as its own copy, in no fixed order.
  template <class Visit>
  void Iterate(Visit&& visit) const {
    IterateInPlace([&](const IOCModel& record) { visit(IOCModel(record)); });
  }
  // The same, but every record is unpacked into one working record handed to visit(IOCModel&),
  // which may take its contents (e.g. swap them out); each record overwrites whatever the
  // working record holds, reusing its storage.
  template <class Visit>
  void IterateInPlace(Visit&& visit) const {
    IOCModel record;
    for (auto it = records_.begin(); it != records_.end();) {
      const auto next = std::next(it);
      // The records live all over the heap: fetching the next one overlaps with this one's work.
      if (next != records_.end()) next->Prefetch();
      UnpackInto(*it, record);
      visit(record);
      it = next;
    }
  }

 private:
  // One record packed into one allocation; the value comes first, so that the key is at hand.
  struct Packed {
    std::unique_ptr<char[]> bytes;
    std::string_view Value() const;
    void Prefetch() const {
      __builtin_prefetch(bytes.get());
      __builtin_prefetch(bytes.get() + 64);
    }
  };
  static Packed Pack(const IOCModel& record, std::string& scratch);
  static IOCModel Unpack(const Packed& packed);
  static void UnpackInto(const Packed& packed, IOCModel& out);

  // Hash and equality of texts under lower-casing; records stand for their value. The hash is
  // deliberately not noexcept: that makes the container keep each node's hash, so rehashing and
  // walking a bucket do not lower-case the values again.
  struct LowerHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const;
    std::size_t operator()(const Packed& record) const { return (*this)(record.Value()); }
  };
  struct LowerEqual {
    using is_transparent = void;
    static bool Same(std::string_view a, std::string_view b) noexcept;
    bool operator()(const Packed& a, const Packed& b) const noexcept {
      return Same(a.Value(), b.Value());
    }
    bool operator()(std::string_view a, const Packed& b) const noexcept {
      return Same(a, b.Value());
    }
    bool operator()(const Packed& a, std::string_view b) const noexcept {
      return Same(a.Value(), b);
    }
  };

  using Records = std::unordered_set<Packed, LowerHash, LowerEqual>;
  Records records_;
  std::string scratch_;     // reused while packing
  mutable IOCModel found_;  // the record Find hands out
  // Where the last Find looked; end() once the store has changed since.
  mutable Records::const_iterator found_at_ = records_.end();
};

}  // namespace zf::crowdstrike
