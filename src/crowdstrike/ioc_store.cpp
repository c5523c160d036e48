#include "crowdstrike/ioc_store.h"

#include <cstdint>

#include "crowdstrike/json_utf8.h"

namespace zf::crowdstrike {
namespace {

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Walks the lower-cased code points of a text; invalid bytes read as U+FFFD.
class LowerRunes {
 public:
  explicit LowerRunes(std::string_view text) : text_(text) {}
  bool Done() const { return pos_ >= text_.size(); }
  char32_t Next() {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c < 0x80) {
      ++pos_;
      return static_cast<char32_t>(LowerAscii(static_cast<char>(c)));
    }
    const utf8::Decoded d = utf8::DecodeRune(text_, pos_);
    pos_ += d.size;
    return utf8::ToLowerRune(d.rune);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

std::string ToLowerUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (IsAscii(text)) {
    for (char c : text) out.push_back(LowerAscii(c));
    return out;
  }
  LowerRunes runes(text);
  while (!runes.Done()) utf8::AppendRune(out, runes.Next());
  return out;
}

std::size_t IocStore::LowerHash::operator()(std::string_view text) const {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  LowerRunes runes(text);
  while (!runes.Done()) {
    h ^= runes.Next();
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::size_t>(Mix(h));
}

bool IocStore::LowerEqual::Same(std::string_view a, std::string_view b) noexcept {
  if (a.size() == b.size() && a == b) return true;
  LowerRunes ra(a);
  LowerRunes rb(b);
  while (!ra.Done() && !rb.Done()) {
    if (ra.Next() != rb.Next()) return false;
  }
  return ra.Done() && rb.Done();
}

void IocStore::Add(IOCModel record) {
  // The store may hold a million records for the whole run: spare list capacity left over
  // from building the record is returned first.
  for (auto* list : {&record.host_groups, &record.platforms, &record.tags}) {
    if (*list) (*list)->shrink_to_fit();
  }
  auto it = records_.find(std::string_view(record.value));
  if (it == records_.end()) {
    records_.insert(std::move(record));
    return;
  }
  // Reuse the node: the new record has the same lower-cased value, hence the same hash.
  auto node = records_.extract(it);
  node.value() = std::move(record);
  records_.insert(std::move(node));
}

std::optional<IOCModel> IocStore::Get(std::string_view key) const {
  const IOCModel* found = Find(key);
  if (found == nullptr) return std::nullopt;
  return *found;
}

const IOCModel* IocStore::Find(std::string_view key) const {
  auto it = records_.find(key);
  return it == records_.end() ? nullptr : &*it;
}

void IocStore::Remove(std::string_view key) {
  auto it = records_.find(key);
  if (it != records_.end()) records_.erase(it);
}

}  // namespace zf::crowdstrike
