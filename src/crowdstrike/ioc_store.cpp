#include "crowdstrike/ioc_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "crowdstrike/model_table.h"
#include "json/record_table.h"
#include "text/lower_case.h"

namespace zf::crowdstrike {
namespace {

using text::LowerRunes;
using text::ToLowerUnicode;

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Lower-cases the ASCII letters among eight ASCII bytes at once.
std::uint64_t LowerAsciiWord(std::uint64_t w) {
  const std::uint64_t above_z = w + 0x2525252525252525ULL;  // bit 7 set where byte > 'Z'
  const std::uint64_t from_a = w + 0x3F3F3F3F3F3F3F3FULL;   // bit 7 set where byte >= 'A'
  return w | ((from_a & ~above_z & kHighBits) >> 2);
}

// Hash of text that is already lower-cased UTF-8, eight bytes at a time.
class WordHash {
 public:
  explicit WordHash(std::size_t size) : h_(0x9E3779B97F4A7C15ULL ^ size) {}
  void Add(std::uint64_t word) {
    h_ ^= word;
    h_ *= 0xff51afd7ed558ccdULL;
    h_ ^= h_ >> 29;
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_;
};

std::uint64_t Load(std::string_view text, std::size_t at, std::size_t n) {
  std::uint64_t word = 0;
  std::memcpy(&word, text.data() + at, n);
  return word;
}

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

// The hash of a text is the hash of its lower-cased UTF-8 form, so that every text equal under
// lower-casing (LowerEqual) hashes alike: ASCII text is lower-cased eight bytes at a time on the
// way, anything else is lower-cased rune by rune first.
std::size_t IocStore::LowerHash(std::string_view text) {
  std::string lowered;
  std::string_view bytes = text;
  bool ascii = true;
  for (std::size_t i = 0; i < text.size() && ascii; i += 8) {
    ascii = (Load(text, i, std::min<std::size_t>(8, text.size() - i)) & kHighBits) == 0;
  }
  if (!ascii) {
    lowered = ToLowerUnicode(text);
    bytes = lowered;
  }
  WordHash h(bytes.size());
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = Load(bytes, i, 8);
    h.Add(ascii ? LowerAsciiWord(word) : word);
  }
  if (i < bytes.size()) {
    const std::uint64_t word = Load(bytes, i, bytes.size() - i);
    h.Add(ascii ? LowerAsciiWord(word) : word);
  }
  return static_cast<std::size_t>(Mix(h.value()));
}

bool IocStore::LowerEqual(std::string_view a, std::string_view b) noexcept {
  if (a.size() == b.size() && a == b) return true;
  LowerRunes ra(a);
  LowerRunes rb(b);
  while (!ra.Done() && !rb.Done()) {
    if (ra.Next() != rb.Next()) return false;
  }
  return ra.Done() && rb.Done();
}

// Packed layout, driven by the indicator's member table: texts are a length (LEB128) and the
// bytes; an optional text or list is a 0 when absent, otherwise its length or count plus 1, then
// its bytes or texts. The members are grouped by kind, each group in table order: first the
// value (the store's key), then the other texts; the optional booleans two bits each (0 absent,
// 1 false, 2 true), four to a byte; one bit each, eight to a byte, for the members stored only
// when present or non-zero (expiration, metadata, device count); then those members, as
// flagged: an expiration as its three numbers in raw bytes, a record as its members, a number
// raw; then the lists; then the optional texts.
namespace {

using json::Kind;

void PutSize(std::string& out, std::size_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

void PutText(std::string& out, std::string_view text) {
  PutSize(out, text.size());
  out.append(text);
}

void PutOptText(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    PutSize(out, 0);
    return;
  }
  PutSize(out, text->size() + 1);
  out.append(*text);
}

void PutList(std::string& out, const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    PutSize(out, 0);
    return;
  }
  PutSize(out, list->size() + 1);
  for (const std::string& item : *list) PutText(out, item);
}

template <class T>
void PutRaw(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

unsigned BoolBits(const std::optional<bool>& b) { return !b ? 0U : (*b ? 2U : 1U); }

std::optional<bool> BitsBool(unsigned bits) {
  if (bits == 0) return std::nullopt;
  return bits == 2;
}

class Unpacker {
 public:
  explicit Unpacker(const char* p) : p_(p) {}
  std::size_t Size() {
    std::size_t n = 0;
    int shift = 0;
    while (true) {
      const auto byte = static_cast<unsigned char>(*p_++);
      n |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if (byte < 0x80) return n;
      shift += 7;
    }
  }
  std::string_view Bytes(std::size_t n) {
    std::string_view out(p_, n);
    p_ += n;
    return out;
  }
  void Text(std::string& out) { out.assign(Bytes(Size())); }
  // The optional texts and lists reuse the storage `out` already has.
  void OptText(std::optional<std::string>& out) {
    const std::size_t n = Size();
    if (n == 0) {
      out.reset();
    } else if (out) {
      out->assign(Bytes(n - 1));
    } else {
      out.emplace(Bytes(n - 1));
    }
  }
  void List(std::optional<std::vector<std::string>>& out) {
    const std::size_t n = Size();
    if (n == 0) {
      out.reset();
      return;
    }
    if (!out) out.emplace();
    out->resize(n - 1);
    for (std::string& item : *out) item.assign(Bytes(Size()));
  }
  unsigned char Byte() { return static_cast<unsigned char>(*p_++); }
  template <class T>
  void Raw(T& value) {
    std::memcpy(&value, p_, sizeof value);
    p_ += sizeof value;
  }

 private:
  const char* p_;
};

// The member that keys the store, packed first.
template <class Field>
constexpr bool kIsKey = Field::template Is<&IOCModel::value>();

// Members stored only when present (or non-zero), behind one flag bit each.
template <class Field>
constexpr bool kIsFlagged = Field::kKind == Kind::kExpiration || Field::kKind == Kind::kInt ||
                            Field::kKind == Kind::kOptRecord;

template <class Record>
constexpr std::size_t CountOfKind(Kind kind) {
  std::size_t n = 0;
  json::ForEachMember<Record>([&](const auto& field) { n += field.kKind == kind ? 1 : 0; });
  return n;
}

template <class Record>
constexpr std::size_t CountFlagged() {
  return CountOfKind<Record>(Kind::kExpiration) + CountOfKind<Record>(Kind::kInt) +
         CountOfKind<Record>(Kind::kOptRecord);
}

// Calls f(field) for every member of the group `in_group<Field>()` selects, in table order.
template <class Record, class InGroup, class F>
void ForEachInGroup(InGroup in_group, F&& f) {
  json::ForEachMember<Record>([&]<class Field>(const Field& field) {
    if constexpr (in_group.template operator()<Field>()) f(field);
  });
}

template <class Field>
bool IsPresent(const auto& member) {
  if constexpr (Field::kKind == Kind::kInt) {
    return member != 0;
  } else {
    return member.has_value();
  }
}

template <class Record>
[[gnu::always_inline]] inline void PackMembers(std::string& out, const Record& r);

template <class Field, class T>
void PackFlagged(std::string& out, const T& member) {
  if constexpr (Field::kKind == Kind::kExpiration) {
    PutRaw(out, member->unix_seconds);
    PutRaw(out, member->nanos);
    PutRaw(out, member->offset_seconds);
  } else if constexpr (Field::kKind == Kind::kOptRecord) {
    PackMembers(out, *member);
  } else {
    PutRaw(out, member);
  }
}

constexpr auto kTexts = []<class Field>() { return Field::kKind == Kind::kText && !kIsKey<Field>; };
constexpr auto kOptBools = []<class Field>() { return Field::kKind == Kind::kOptBool; };
constexpr auto kFlagged = []<class Field>() { return kIsFlagged<Field>; };
constexpr auto kLists = []<class Field>() { return Field::kKind == Kind::kOptTextList; };
constexpr auto kOptTexts = []<class Field>() { return Field::kKind == Kind::kOptText; };

// Writes the bits, `width` to a member, into ceil(count * width / 8) bytes.
void PutBits(std::string& out, std::uint64_t bits, std::size_t count, std::size_t width) {
  for (std::size_t done = 0; done < count * width; done += 8) {
    out.push_back(static_cast<char>(bits >> done & 0xFF));
  }
}

std::uint64_t GetBits(Unpacker& in, std::size_t count, std::size_t width) {
  std::uint64_t bits = 0;
  for (std::size_t done = 0; done < count * width; done += 8) {
    bits |= std::uint64_t{in.Byte()} << done;
  }
  return bits;
}

template <class Record>
[[gnu::always_inline]] inline void PackMembers(std::string& out, const Record& r) {
  constexpr std::size_t kBools = CountOfKind<Record>(Kind::kOptBool);
  constexpr std::size_t kFlags = CountFlagged<Record>();
  static_assert(kBools * 2 <= 64 && kFlags <= 64);
  static_assert(
      CountOfKind<Record>(Kind::kText) + kBools + kFlags + CountOfKind<Record>(Kind::kOptTextList) +
              CountOfKind<Record>(Kind::kOptText) ==
          std::tuple_size_v<std::remove_cvref_t<decltype(json::RecordTable<Record>::kFields)>>,
      "a member of a kind that is not packed");
  ForEachInGroup<Record>([]<class Field>() { return kIsKey<Field>; },
                         [&]<class Field>(const Field&) { PutText(out, Field::Of(r)); });
  ForEachInGroup<Record>(kTexts, [&]<class Field>(const Field&) { PutText(out, Field::Of(r)); });
  std::uint64_t bits = 0;
  std::size_t shift = 0;
  ForEachInGroup<Record>(kOptBools, [&]<class Field>(const Field&) {
    bits |= std::uint64_t{BoolBits(Field::Of(r))} << shift;
    shift += 2;
  });
  PutBits(out, bits, kBools, 2);
  std::uint64_t flags = 0;
  shift = 0;
  ForEachInGroup<Record>(kFlagged, [&]<class Field>(const Field&) {
    flags |= std::uint64_t{IsPresent<Field>(Field::Of(r))} << shift;
    ++shift;
  });
  PutBits(out, flags, kFlags, 1);
  ForEachInGroup<Record>(kFlagged, [&]<class Field>(const Field&) {
    if (IsPresent<Field>(Field::Of(r))) PackFlagged<Field>(out, Field::Of(r));
  });
  ForEachInGroup<Record>(kLists, [&]<class Field>(const Field&) { PutList(out, Field::Of(r)); });
  ForEachInGroup<Record>(kOptTexts,
                         [&]<class Field>(const Field&) { PutOptText(out, Field::Of(r)); });
}

// Inlined into its caller, so that the unpacker's position stays in a register.
template <class Record>
[[gnu::always_inline]] inline void UnpackMembers(Unpacker& in, Record& r);

template <class Field, class T>
void UnpackFlagged(Unpacker& in, bool present, T& member) {
  if constexpr (Field::kKind == Kind::kExpiration) {
    member.reset();
    if (!present) return;
    DateTime& e = member.emplace();
    in.Raw(e.unix_seconds);
    in.Raw(e.nanos);
    in.Raw(e.offset_seconds);
  } else if constexpr (Field::kKind == Kind::kOptRecord) {
    if (!present) {
      member.reset();
      return;
    }
    if (!member) member.emplace();
    UnpackMembers(in, *member);
  } else {
    member = 0;
    if (present) in.Raw(member);
  }
}

template <class Record>
[[gnu::always_inline]] inline void UnpackMembers(Unpacker& in, Record& r) {
  constexpr std::size_t kBools = CountOfKind<Record>(Kind::kOptBool);
  constexpr std::size_t kFlags = CountFlagged<Record>();
  ForEachInGroup<Record>([]<class Field>() { return kIsKey<Field>; },
                         [&]<class Field>(const Field&) { in.Text(Field::Of(r)); });
  ForEachInGroup<Record>(kTexts, [&]<class Field>(const Field&) { in.Text(Field::Of(r)); });
  const std::uint64_t bits = GetBits(in, kBools, 2);
  std::size_t shift = 0;
  ForEachInGroup<Record>(kOptBools, [&]<class Field>(const Field&) {
    Field::Of(r) = BitsBool(static_cast<unsigned>(bits >> shift & 3));
    shift += 2;
  });
  const std::uint64_t flags = GetBits(in, kFlags, 1);
  shift = 0;
  ForEachInGroup<Record>(kFlagged, [&]<class Field>(const Field&) {
    UnpackFlagged<Field>(in, (flags >> shift & 1) != 0, Field::Of(r));
    ++shift;
  });
  ForEachInGroup<Record>(kLists, [&]<class Field>(const Field&) { in.List(Field::Of(r)); });
  ForEachInGroup<Record>(kOptTexts, [&]<class Field>(const Field&) { in.OptText(Field::Of(r)); });
}

}  // namespace

std::string_view IocStore::ValueOf(const char* packed) {
  Unpacker in(packed);
  return in.Bytes(in.Size());
}

void IocStore::Pack(const IOCModel& r, std::string& out) {
  out.clear();
  PackMembers(out, r);
}

// Flattened: the texts' copies are inlined too, as in a hand-written unpacker.
[[gnu::flatten]] void IocStore::UnpackInto(const char* packed, IOCModel& r) {
  Unpacker in(packed);
  UnpackMembers(in, r);
}

namespace {
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::size_t kMinSlots = 16;
}  // namespace

const char* IocStore::Keep(std::string_view packed) {
  if (packed.size() > block_left_) {
    // A record larger than a block gets a block of its own; the current block stays in use.
    if (packed.size() > kBlockSize / 4) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(packed.size()));
      std::memcpy(blocks_.back().get(), packed.data(), packed.size());
      return blocks_.back().get();
    }
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    block_free_ = blocks_.back().get();
    block_left_ = kBlockSize;
  }
  char* kept = block_free_;
  std::memcpy(kept, packed.data(), packed.size());
  block_free_ += packed.size();
  block_left_ -= packed.size();
  return kept;
}

std::size_t IocStore::Probe(std::string_view key, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.bytes == nullptr) return at;
    if (slot.hash == hash && LowerEqual(key, ValueOf(slot.bytes))) return at;
  }
}

std::size_t IocStore::Locate(std::string_view key, std::size_t hash) const {
  if (slots_.empty()) return kNowhere;
  const std::size_t at = Probe(key, hash);
  return slots_[at].bytes == nullptr ? kNowhere : at;
}

void IocStore::Rehash(std::size_t slots) {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots));
  const std::size_t mask = slots - 1;
  for (const Slot& slot : old) {
    if (slot.bytes == nullptr) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].bytes != nullptr) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void IocStore::EraseAt(std::size_t hole) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = (hole + 1) & mask; slots_[at].bytes != nullptr; at = (at + 1) & mask) {
    // The record at `at` may move into the hole unless its home lies cyclically in (hole, at].
    const std::size_t home = slots_[at].hash & mask;
    const bool stays = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
    if (stays) continue;
    slots_[hole] = slots_[at];
    if (found_at_ == at) found_at_ = hole;  // the found record stays removable
    hole = at;
  }
  slots_[hole] = Slot{};
  --records_;
}

void IocStore::Add(const IOCModel& record) {
  found_at_ = kNowhere;
  const std::size_t hash = LowerHash(record.value);
  Pack(record, scratch_);
  if ((records_ + 1) * 4 > slots_.size() * 3) {
    Rehash(std::max(kMinSlots, slots_.size() * 2));
  }
  // A record under the same key is replaced in its slot.
  Slot& slot = slots_[Probe(record.value, hash)];
  if (slot.bytes == nullptr) {
    slot.hash = hash;
    ++records_;
  }
  slot.bytes = Keep(scratch_);
}

void IocStore::Reserve(std::size_t records) {
  found_at_ = kNowhere;
  std::size_t slots = kMinSlots;
  while (records * 4 > slots * 3) slots *= 2;
  if (slots > slots_.size()) Rehash(slots);
}

std::optional<IOCModel> IocStore::Get(std::string_view key) const {
  const std::size_t at = Locate(key, LowerHash(key));
  if (at == kNowhere) return std::nullopt;
  IOCModel out;
  UnpackInto(slots_[at].bytes, out);
  return out;
}

const IOCModel* IocStore::Find(std::string_view key) const {
  return FindInto(key, found_) ? &found_ : nullptr;
}

bool IocStore::FindInto(std::string_view key, IOCModel& out) const {
  found_at_ = Locate(key, LowerHash(key));
  if (found_at_ == kNowhere) return false;
  UnpackInto(slots_[found_at_].bytes, out);
  return true;
}

void IocStore::RemoveFound() {
  if (found_at_ == kNowhere) return;
  const std::size_t at = std::exchange(found_at_, kNowhere);
  EraseAt(at);
}

void IocStore::Remove(std::string_view key) {
  const std::size_t at = Locate(key, LowerHash(key));
  if (at == kNowhere) return;
  if (at == found_at_) found_at_ = kNowhere;
  EraseAt(at);
}

}  // namespace zf::crowdstrike
