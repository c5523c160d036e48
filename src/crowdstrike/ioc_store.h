// The feed store: indicators keyed by their value in lower case (full Unicode lower-casing),
// at most one record per key, records held by value.
//
// A store may hold a million records for a whole run, so each record is kept packed into a run
// of bytes (its texts back to back, see ioc_store.cpp) rather than as an IOCModel with a dozen
// separately allocated texts and lists: a record then costs little more than its feed line.
// The packed records lie in large blocks and the table holds only their hashes and addresses,
// so loading a million records makes a few hundred allocations, not two million. The
// lower-cased key is not stored either: lookups hash and compare the packed values lower-cased
// on the fly.
//
// Not thread-safe: one thread fills, prunes and walks it; it must not change during Iterate.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crowdstrike/model.h"

namespace zf::crowdstrike {

class IocStore {
 public:
  IocStore() = default;
  // Not copyable: Find remembers a position inside this store.
  IocStore(const IocStore&) = delete;
  IocStore& operator=(const IocStore&) = delete;

  // Stores a copy under the lower-cased value, replacing any record under that key.
  void Add(const IOCModel& record);
  // A copy of the record under the lower-cased key, or nothing.
  std::optional<IOCModel> Get(std::string_view key) const;
  // A view of the record under the lower-cased key, or nullptr; valid until the next change
  // and the next Find.
  const IOCModel* Find(std::string_view key) const;
  // Find, but the record is unpacked into `out` (all of it overwritten, its storage reused)
  // instead of the store's own; false, and `out` untouched, when there is none.
  bool FindInto(std::string_view key, IOCModel& out) const;
  void Remove(std::string_view key);
  // Removes the record the last Find returned, without looking it up again; nothing when that
  // Find found nothing or the store changed since.
  void RemoveFound();
  // Makes room for that many records without rehashing.
  void Reserve(std::size_t records);
  std::size_t Len() const { return records_; }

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
    std::size_t at = NextFilled(0);
    while (at < slots_.size()) {
      const std::size_t next = NextFilled(at + 1);
      // The records lie across the arena in the order they came: fetching the next one
      // overlaps with this one's work.
      if (next < slots_.size()) {
        __builtin_prefetch(slots_[next].bytes);
        __builtin_prefetch(slots_[next].bytes + 64);
      }
      UnpackInto(slots_[at].bytes, record);
      visit(record);
      at = next;
    }
  }

 private:
  // One place of the table: a record's packed bytes (in the arena) and the hash of its
  // lower-cased value; no bytes means empty.
  struct Slot {
    std::size_t hash = 0;
    const char* bytes = nullptr;
  };
  static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

  static void Pack(const IOCModel& record, std::string& out);
  static void UnpackInto(const char* packed, IOCModel& out);
  static std::string_view ValueOf(const char* packed);
  static std::size_t LowerHash(std::string_view text);
  static bool LowerEqual(std::string_view a, std::string_view b) noexcept;

  std::size_t NextFilled(std::size_t at) const {
    while (at < slots_.size() && slots_[at].bytes == nullptr) ++at;
    return at;
  }
  // Where the probe for `key` (whose LowerHash is `hash`) ends: the slot holding its record, or
  // the empty slot where it would go. The table must not be empty.
  std::size_t Probe(std::string_view key, std::size_t hash) const;
  // The slot holding the record under `key` (whose LowerHash is `hash`), or kNowhere.
  std::size_t Locate(std::string_view key, std::size_t hash) const;
  // Empties a slot and moves later members of its run back, so that lookups stay correct
  // (found_at_ follows the found record when it moves).
  void EraseAt(std::size_t at);
  // Resizes the table to `slots` places (a power of two) and puts every record back.
  void Rehash(std::size_t slots);
  // Copies packed bytes into the arena; they stay there until the store is destroyed.
  const char* Keep(std::string_view packed);

  // Open addressing with linear probing, at most three quarters full; the size is zero or a
  // power of two.
  std::vector<Slot> slots_;
  std::size_t records_ = 0;
  // The records' bytes, back to back in large blocks: one allocation per block instead of two
  // per record, and a walk that reads memory in the order it was written. A removed or replaced
  // record's bytes are not reused.
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_free_ = nullptr;
  std::size_t block_left_ = 0;
  std::string scratch_;     // reused while packing
  mutable IOCModel found_;  // the record Find hands out
  // The slot the last Find found; kNowhere when it found nothing or the store changed since.
  mutable std::size_t found_at_ = kNowhere;
};

}  // namespace zf::crowdstrike
