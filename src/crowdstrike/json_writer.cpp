#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "crowdstrike/json.h"
#include "crowdstrike/model_table.h"
#include "json/date_time.h"
#include "json/put.h"
#include "json/record_table.h"
#include "json/string.h"

namespace zf::crowdstrike {
namespace {

namespace put = json::put;
using json::AppendJsonString;
using json::JsonStringBound;
using json::Kind;
using json::Write;
using json::WriteJsonString;

// A record is written into a buffer sized from the record, so that each member is a plain copy
// without the length checks of a growing string.

// Room for any member's name with its quotes, comma and colon, and for any value of a fixed
// size: a number, a boolean or null, a date-time with its quotes, the braces of a nested
// record.
constexpr std::size_t kValueBound = 64;

template <class Record>
constexpr std::size_t FixedBound() {
  std::size_t n = 2;
  json::ForEachField(json::kFlatFields<Record>,
                     [&](const auto& field) { n += field.name.size() + 4 + kValueBound; });
  return n;
}

std::size_t TextBound(std::string_view text) { return JsonStringBound(text.size()); }

std::size_t ListBound(const std::optional<std::vector<std::string>>& list) {
  std::size_t n = 4;
  if (list) {
    for (const std::string& item : *list) n += TextBound(item) + 1;
  }
  return n;
}

// An upper bound of the length of the record's JSON object.
template <class Record>
std::size_t RecordBound(const Record& v) {
  std::size_t n = FixedBound<Record>();
  json::ForEachField(json::kFlatFields<Record>, [&]<class Field>(const Field&) {
    const auto& member = Field::Of(v);
    if constexpr (Field::kKind == Kind::kText) {
      n += TextBound(member);
    } else if constexpr (Field::kKind == Kind::kOptText) {
      if (member) n += TextBound(*member);
    } else if constexpr (Field::kKind == Kind::kOptTextList) {
      n += ListBound(member);
    } else if constexpr (Field::kKind == Kind::kOptRecord) {
      if (member) n += RecordBound(*member);
    } else {
      static_assert(Field::kKind == Kind::kBool || Field::kKind == Kind::kOptBool ||
                        Field::kKind == Kind::kInt || Field::kKind == Kind::kExpiration ||
                        Field::kKind == Kind::kStamp,
                    "no writer for this kind");
    }
  });
  return n;
}

// `,"name":` of the I-th member of the record.
template <class Record, std::size_t I>
constexpr auto MakeKey() {
  constexpr std::string_view name = std::get<I>(json::kFlatFields<Record>).name;
  std::array<char, name.size() + 4> key{};
  key[0] = ',';
  key[1] = '"';
  std::copy(name.begin(), name.end(), key.begin() + 2);
  key[name.size() + 2] = '"';
  key[name.size() + 3] = ':';
  return key;
}
template <class Record, std::size_t I>
inline constexpr auto kKey = MakeKey<Record, I>();

// Index of the first member that is always written (the count if none is): the members after
// it are never the first one written.
template <class Record>
constexpr std::size_t FirstAlways() {
  std::size_t index = 0;
  bool found = false;
  json::ForEachField(json::kFlatFields<Record>, [&](const auto& field) {
    if (!found && field.kWrite == Write::kAlways) found = true;
    if (!found) ++index;
  });
  return index;
}

template <class Field, class T>
bool IsEmpty(const T& member) {
  if constexpr (Field::kKind == Kind::kText) {
    return member.empty();
  } else if constexpr (Field::kKind == Kind::kBool) {
    return !member;
  } else if constexpr (Field::kKind == Kind::kInt) {
    return member == 0;
  } else if constexpr (Field::kKind == Kind::kStamp) {
    return false;
  } else {
    return !member.has_value();
  }
}

char* PutList(char* p, const std::vector<std::string>& list) {
  *p++ = '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) *p++ = ',';
    p = WriteJsonString(p, list[i]);
  }
  *p++ = ']';
  return p;
}

// A date-time in quotes, in the form `append` writes (AppendExpiration or AppendRfc3339).
char* PutDateTime(char* p, const DateTime& value, void (*append)(std::string&, const DateTime&)) {
  thread_local std::string text;
  text.clear();
  append(text, value);
  *p++ = '"';
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  *p++ = '"';
  return p;
}

template <class Record>
char* PutMembers(char* p, const Record& v);

// The value of a member that is written (an absent optional as null).
template <class Field, class T>
char* PutValue(char* p, const T& member) {
  if constexpr (Field::kKind == Kind::kText) {
    return WriteJsonString(p, member);
  } else if constexpr (Field::kKind == Kind::kBool) {
    return put::Bool(p, member);
  } else if constexpr (Field::kKind == Kind::kInt) {
    return std::to_chars(p, p + 24, member).ptr;
  } else if constexpr (Field::kKind == Kind::kStamp) {
    return PutDateTime(p, member, json::AppendRfc3339);
  } else {
    if (!member) return put::Literal(p, "null");
    if constexpr (Field::kKind == Kind::kOptText) {
      return WriteJsonString(p, *member);
    } else if constexpr (Field::kKind == Kind::kOptBool) {
      return put::Bool(p, *member);
    } else if constexpr (Field::kKind == Kind::kOptTextList) {
      return PutList(p, *member);
    } else if constexpr (Field::kKind == Kind::kExpiration) {
      return PutDateTime(p, *member, json::AppendExpiration);
    } else {
      static_assert(Field::kKind == Kind::kOptRecord, "no writer for this kind");
      *p++ = '{';
      p = PutMembers(p, *member);
      *p++ = '}';
      return p;
    }
  }
}

// The I-th member with its name, unless its write rule leaves it out; a comma before it unless
// it is the first member written (`start` is where the first would be).
template <class Record, std::size_t I>
char* PutMember(char* p, const char* start, const Record& v) {
  using Field = std::remove_cvref_t<decltype(std::get<I>(json::kFlatFields<Record>))>;
  const auto& member = Field::Of(v);
  if constexpr (Field::kWrite == Write::kOmitEmpty) {
    if (IsEmpty<Field>(member)) return p;
  }
  constexpr auto& key = kKey<Record, I>;
  bool comma = true;
  if constexpr (I == 0) {
    comma = false;
  } else if constexpr (I <= FirstAlways<Record>()) {
    comma = p != start;
  }
  const std::size_t skip = comma ? 0 : 1;
  std::memcpy(p, key.data() + skip, key.size() - skip);
  p += key.size() - skip;
  return PutValue<Field>(p, member);
}

// The record's members in table order, without braces.
template <class Record>
char* PutMembers(char* p, const Record& v) {
  const char* const start = p;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((p = PutMember<Record, I>(p, start, v)), ...);
  }
  (std::make_index_sequence<json::kFlatCount<Record>>{});
  return p;
}

// Appends the record's JSON object through this thread's buffer.
template <class Record>
void AppendObject(std::string& out, const Record& v) {
  thread_local std::unique_ptr<char[]> buffer;
  thread_local std::size_t capacity = 0;
  const std::size_t bound = RecordBound(v);
  if (bound > capacity) {
    capacity = std::max(bound, 2 * capacity);
    buffer.reset(new char[capacity]);
  }
  char* p = buffer.get();
  *p++ = '{';
  p = PutMembers(p, v);
  *p++ = '}';
  out.append(buffer.get(), static_cast<std::size_t>(p - buffer.get()));
}

}  // namespace

void AppendJson(std::string& out, const IOCModel& value) { AppendObject(out, value); }

void AppendJson(std::string& out, const IocCreateRequest& value) {
  out.push_back('{');
  if (!value.comment.empty()) {
    out.append("\"comment\":");
    AppendJsonString(out, value.comment);
    out.push_back(',');
  }
  out.append("\"indicators\":");
  if (!value.indicators) {
    out.append("null");
  } else {
    // A written indicator takes a few hundred bytes: one allocation for the whole body.
    out.reserve(out.size() + 2 + value.indicators->size() * 640);
    out.push_back('[');
    bool first = true;
    for (const IOCModel& ioc : *value.indicators) {
      if (!first) out.push_back(',');
      first = false;
      AppendJson(out, ioc);
    }
    out.push_back(']');
  }
  out.push_back('}');
}

void AppendJson(std::string& out, const Resource& value) { AppendObject(out, value); }

}  // namespace zf::crowdstrike
