// Member tables of records: each member listed once with its JSON name, the member itself, its
// kind and its write rule. Readers, writers, clearing, size bounds and packing walk a table at
// compile time (a fold over its entries), so a record's members are named in one place and the
// loops cost what hand-written code costs.
//
// A record R has a table when `RecordTable<R>` is specialised with
//   static constexpr std::string_view kName;    // the record's name in error texts
//   static constexpr std::string_view kGoType;  // its type name in error texts
//   static constexpr std::tuple kFields{Field<...>{"name"}, ...};  // in JSON member order
// An `Embedded` entry (at most one, the last) makes the members of a nested record members of
// this object, after its own ones; those whose names an own member has are hidden.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/date_time.h"

namespace zf::json {

// What a member holds, which decides how it is read, written, cleared and packed.
enum class Kind {
  kText,         // std::string
  kOptText,      // std::optional<std::string>
  kBool,         // bool
  kOptBool,      // std::optional<bool>
  kInt,          // std::int64_t
  kOptInt,       // std::optional<std::int64_t>
  kDouble,       // double
  kTextList,     // std::vector<std::string>
  kOptTextList,  // std::optional<std::vector<std::string>>
  kExpiration,   // std::optional<DateTime>, in the expiration forms
  kStamp,        // DateTime, in RFC 3339
  kRecord,       // a record with its own table, as a nested object
  kOptRecord,    // std::optional of such a record
  kRecordList,   // std::vector of such records, as an array of objects
  kEmbedded,     // a record with its own table whose members are members of this object
};

// When a member is written: always (an absent optional as null), or only when it is not empty
// (a non-empty text, a non-zero number, true, a present optional).
enum class Write { kAlways, kOmitEmpty };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class Record, class = void>
struct RecordTable;

template <class T, class = void>
struct HasTable : std::false_type {};
template <class T>
struct HasTable<T, std::void_t<decltype(RecordTable<T>::kFields)>> : std::true_type {};

// Whether a member of type T may have kind K.
template <Kind K, class T>
constexpr bool KindFits() {
  using std::is_same_v;
  switch (K) {
    case Kind::kText:
      return is_same_v<T, std::string>;
    case Kind::kOptText:
      return is_same_v<T, std::optional<std::string>>;
    case Kind::kBool:
      return is_same_v<T, bool>;
    case Kind::kOptBool:
      return is_same_v<T, std::optional<bool>>;
    case Kind::kInt:
      return is_same_v<T, std::int64_t>;
    case Kind::kOptInt:
      return is_same_v<T, std::optional<std::int64_t>>;
    case Kind::kDouble:
      return is_same_v<T, double>;
    case Kind::kTextList:
      return is_same_v<T, std::vector<std::string>>;
    case Kind::kOptTextList:
      return is_same_v<T, std::optional<std::vector<std::string>>>;
    case Kind::kExpiration:
      return is_same_v<T, std::optional<DateTime>>;
    case Kind::kStamp:
      return is_same_v<T, DateTime>;
    case Kind::kRecord:
    case Kind::kEmbedded:
      return HasTable<T>::value;
    case Kind::kOptRecord:
      if constexpr (IsOptional<T>::value) {
        return HasTable<typename T::value_type>::value;
      } else {
        return false;
      }
    case Kind::kRecordList:
      if constexpr (IsVector<T>::value) {
        return HasTable<typename T::value_type>::value;
      } else {
        return false;
      }
  }
  return false;
}

template <auto Member>
struct MemberOf;
template <class Class, class T, T Class::*Member>
struct MemberOf<Member> {
  using Type = T;
};

template <auto... Path>
inline constexpr auto kLastOf = std::get<sizeof...(Path) - 1>(std::tuple{Path...});

// One member, reached from the record through `Path` (a chain of pointers to members: one for
// a member of the record itself, two for a member of its embedded record). Its kind must fit
// its type.
template <Kind K, Write W, auto... Path>
struct Field {
  using Type = typename MemberOf<kLastOf<Path...>>::Type;
  static_assert(KindFits<K, Type>(), "the kind does not fit the member's type");
  static constexpr Kind kKind = K;
  static constexpr Write kWrite = W;
  std::string_view name;

  // The member inside `record`: record.*path1, then .*path2 on that, and so on.
  template <class Record>
  static constexpr auto& Of(Record& record) {
    return (record.*....*Path);
  }
  // Whether this field is the member `member` (a pointer to a member of any type).
  template <auto Member>
  static constexpr bool Is() {
    if constexpr (std::is_same_v<decltype(Member),
                                 std::remove_const_t<decltype(kLastOf<Path...>)>>) {
      return Member == kLastOf<Path...>;
    } else {
      return false;
    }
  }
};

// The type of the member a field stands for.
template <class F>
using FieldType = typename std::remove_cvref_t<F>::Type;

// Calls f(field) for every entry of a tuple of fields, in order.
template <class Fields, class F>
constexpr void ForEachField(const Fields& fields, F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, fields);
}

// Calls f(std::integral_constant<std::size_t, I>) for the I that equals `index` (I < N <= 64),
// through one switch, so that a member is found by one jump as in a hand-written reader.
template <std::size_t N, class F>
inline void VisitIndex(int index, F&& f) {
  static_assert(N <= 64, "at most 64 members");
#define ZF_FIELD_CASE(i)                                              \
  case i:                                                             \
    if constexpr (i < N) f(std::integral_constant<std::size_t, i>{}); \
    return;
  switch (index) {
    ZF_FIELD_CASE(0)
    ZF_FIELD_CASE(1)
    ZF_FIELD_CASE(2)
    ZF_FIELD_CASE(3)
    ZF_FIELD_CASE(4)
    ZF_FIELD_CASE(5)
    ZF_FIELD_CASE(6)
    ZF_FIELD_CASE(7)
    ZF_FIELD_CASE(8)
    ZF_FIELD_CASE(9)
    ZF_FIELD_CASE(10)
    ZF_FIELD_CASE(11)
    ZF_FIELD_CASE(12)
    ZF_FIELD_CASE(13)
    ZF_FIELD_CASE(14)
    ZF_FIELD_CASE(15)
    ZF_FIELD_CASE(16)
    ZF_FIELD_CASE(17)
    ZF_FIELD_CASE(18)
    ZF_FIELD_CASE(19)
    ZF_FIELD_CASE(20)
    ZF_FIELD_CASE(21)
    ZF_FIELD_CASE(22)
    ZF_FIELD_CASE(23)
    ZF_FIELD_CASE(24)
    ZF_FIELD_CASE(25)
    ZF_FIELD_CASE(26)
    ZF_FIELD_CASE(27)
    ZF_FIELD_CASE(28)
    ZF_FIELD_CASE(29)
    ZF_FIELD_CASE(30)
    ZF_FIELD_CASE(31)
    ZF_FIELD_CASE(32)
    ZF_FIELD_CASE(33)
    ZF_FIELD_CASE(34)
    ZF_FIELD_CASE(35)
    ZF_FIELD_CASE(36)
    ZF_FIELD_CASE(37)
    ZF_FIELD_CASE(38)
    ZF_FIELD_CASE(39)
    ZF_FIELD_CASE(40)
    ZF_FIELD_CASE(41)
    ZF_FIELD_CASE(42)
    ZF_FIELD_CASE(43)
    ZF_FIELD_CASE(44)
    ZF_FIELD_CASE(45)
    ZF_FIELD_CASE(46)
    ZF_FIELD_CASE(47)
    ZF_FIELD_CASE(48)
    ZF_FIELD_CASE(49)
    ZF_FIELD_CASE(50)
    ZF_FIELD_CASE(51)
    ZF_FIELD_CASE(52)
    ZF_FIELD_CASE(53)
    ZF_FIELD_CASE(54)
    ZF_FIELD_CASE(55)
    ZF_FIELD_CASE(56)
    ZF_FIELD_CASE(57)
    ZF_FIELD_CASE(58)
    ZF_FIELD_CASE(59)
    ZF_FIELD_CASE(60)
    ZF_FIELD_CASE(61)
    ZF_FIELD_CASE(62)
    ZF_FIELD_CASE(63)
    default:
      return;
  }
#undef ZF_FIELD_CASE
}

namespace detail {

template <auto Outer, Kind K, Write W, auto... Path>
constexpr Field<K, W, Outer, Path...> Prefix(const Field<K, W, Path...>& field) {
  return {field.name};
}

template <class Own, class Inner>
constexpr std::size_t CountUnhidden(const Own& own, const Inner& inner) {
  std::size_t n = 0;
  ForEachField(inner, [&](const auto& field) {
    bool hidden = false;
    ForEachField(own, [&](const auto& mine) { hidden = hidden || mine.name == field.name; });
    if (!hidden) ++n;
  });
  return n;
}

template <std::size_t N, class Own, class Inner>
constexpr std::array<std::size_t, N> Unhidden(const Own& own, const Inner& inner) {
  std::array<std::size_t, N> out{};
  std::size_t n = 0;
  std::size_t i = 0;
  ForEachField(inner, [&](const auto& field) {
    bool hidden = false;
    ForEachField(own, [&](const auto& mine) { hidden = hidden || mine.name == field.name; });
    if (!hidden) out[n++] = i;
    ++i;
  });
  return out;
}

template <class Record>
constexpr auto FlatFields() {
  constexpr auto& fields = RecordTable<Record>::kFields;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  using LastField = std::remove_cvref_t<decltype(std::get<n - 1>(fields))>;
  if constexpr (LastField::kKind != Kind::kEmbedded) {
    return fields;
  } else {
    constexpr auto own = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::tuple{std::get<I>(fields)...};
    }
    (std::make_index_sequence<n - 1>{});
    constexpr auto& inner = RecordTable<FieldType<LastField>>::kFields;
    constexpr std::size_t kept = CountUnhidden(own, inner);
    constexpr std::array<std::size_t, kept> index = Unhidden<kept>(own, inner);
    constexpr auto outer = []<Kind K, Write W, auto... Path>(Field<K, W, Path...>) {
      static_assert(sizeof...(Path) == 1, "an embedded record is reached by one member");
      return std::get<0>(std::tuple{Path...});
    }
    (LastField{});
    return [&]<std::size_t... J>(std::index_sequence<J...>) {
      return std::tuple_cat(own, std::tuple{Prefix<outer>(std::get<index[J]>(inner))...});
    }
    (std::make_index_sequence<kept>{});
  }
}

template <class Fields>
constexpr auto Names(const Fields& fields) {
  return std::apply(
      [](const auto&... field) {
        return std::array<std::string_view, sizeof...(field)>{field.name...};
      },
      fields);
}

}  // namespace detail

// The members of a record as they appear in its JSON object: its own ones, then those of its
// embedded record that no own member hides.
template <class Record>
inline constexpr auto kFlatFields = detail::FlatFields<Record>();

template <class Record>
inline constexpr std::size_t kFlatCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(kFlatFields<Record>)>>;

// Their JSON names, in the same order.
template <class Record>
inline constexpr auto kFlatNames = detail::Names(kFlatFields<Record>);

// "[]" and the record's type name, the type of a list of them in error texts.
template <class Record>
inline constexpr auto kListGoTypeText = [] {
  constexpr std::string_view type = RecordTable<Record>::kGoType;
  std::array<char, type.size() + 2> text{'[', ']'};
  for (std::size_t i = 0; i < type.size(); ++i) text[i + 2] = type[i];
  return text;
}();
template <class Record>
inline constexpr std::string_view kListGoType{kListGoTypeText<Record>.data(),
                                              kListGoTypeText<Record>.size()};

// Walks a record's own table: f(field) for every entry, embedded records as one entry.
template <class Record, class F>
constexpr void ForEachMember(F&& f) {
  ForEachField(RecordTable<Record>::kFields, std::forward<F>(f));
}

// Whether the members the table lists, laid out in table order with their alignments, fill the
// record exactly: a member missing from the table mostly makes the record larger. Tables list
// members in declaration order, a base class's members first. (A small member that fits into
// padding escapes this check; model_table_test compares the members' real offsets.)
template <class Record>
constexpr bool TableCoversLayout() {
  std::size_t end = 0;
  ForEachMember<Record>([&](const auto& field) {
    using T = FieldType<decltype(field)>;
    end = (end + alignof(T) - 1) / alignof(T) * alignof(T) + sizeof(T);
  });
  end = (end + alignof(Record) - 1) / alignof(Record) * alignof(Record);
  return end == sizeof(Record);
}

}  // namespace zf::json
