/*
 * Reads indicators from JSON, validates them, writes them back as JSON text and derives their ids.
 * ReadFields checks only the JSON types and leaves absent members unset; ValidateForCreate or
 * ValidateForUpdate then judges the values it read. Throughout these steps an empty result means
 * success and a FieldError names the first offending member. Output is appended straight to a
 * caller's string, without building a JSON tree, so the writers themselves keep member order and
 * escaping right. InternPool lets equal texts and lists share one stored copy.
 */
#include "indicator.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "sim_clock.h"

namespace falcon_sim {
namespace {

using nlohmann::json;

// The entries are lower-case, and OneOf compares exactly, so a caller that wants to ignore case
// lowers its text first.
constexpr std::array kTypes{"sha256", "md5", "domain", "ipv4", "ipv6", "all_subdomains"};
constexpr std::array kActions{"no_action", "allow", "prevent_no_ui", "detect", "prevent"};
constexpr std::array kSeverities{"informational", "low", "medium", "high", "critical"};
constexpr std::array kPlatforms{"windows", "mac", "linux", "ios", "android"};

template <std::size_t N>
bool OneOf(const std::array<const char*, N>& set, std::string_view lower) {
  return std::any_of(set.begin(), set.end(), [&](const char* s) { return lower == s; });
}

bool IsHex(std::string_view text, std::size_t size) {
  // Digits of either case are accepted.
  return text.size() == size && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

// Deliberately loose: it limits the length to 253, the longest a domain name can be in text form,
// and refuses whitespace, slashes and quotes. Single labels and wildcards such as "*.example.com"
// pass.
bool IsDomain(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '/' || c == '\\' || c == '"' ||
           c == '\'';
  });
}

// Expects a lower-cased type already known to be valid, because anything that is not a hash or an
// address falls through to the domain check.
bool IsValidValue(std::string_view lower_type, const std::string& value) {
  if (lower_type == "sha256") return IsHex(value, 64);
  if (lower_type == "md5") return IsHex(value, 32);
  if (lower_type == "ipv4" || lower_type == "ipv6") {
    // Sixteen bytes hold the larger of the two address forms. The parsed address is thrown away;
    // only whether it parses matters.
    unsigned char buf[16];
    return inet_pton(lower_type == "ipv4" ? AF_INET : AF_INET6, value.c_str(), buf) == 1;
  }
  return IsDomain(value);
}

std::optional<FieldError> ReadText(const json& object, const char* name,
                                   std::optional<std::string>& out) {
  auto it = object.find(name);
  // Null counts as absent: `out` stays untouched and there is no error, so a member sent as null
  // looks the same as one not sent.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return FieldError{name, std::string(name) + " must be a string"};
  out = it->get<std::string>();
  return std::nullopt;
}

std::optional<FieldError> ReadList(const json& object, const char* name,
                                   std::optional<StringList>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) return FieldError{name, std::string(name) + " must be a list of strings"};
  // Collected separately so that a bad item halfway through leaves `out` unset.
  StringList list;
  for (const auto& item : *it) {
    if (!item.is_string()) {
      return FieldError{name, std::string(name) + " must be a list of strings"};
    }
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return std::nullopt;
}

// Builds on ReadText for the absent, null and wrong-type cases, then converts the text. An
// unreadable time leaves `out` empty and is quoted in the error.
std::optional<FieldError> ReadTime(const json& object, const char* name,
                                   std::optional<int64_t>& out) {
  std::optional<std::string> text;
  if (auto error = ReadText(object, name, text)) return error;
  if (!text) return std::nullopt;
  out = ParseTimestamp(*text);
  if (!out) return FieldError{name, "invalid " + std::string(name) + " '" + *text + "'"};
  return std::nullopt;
}

// Shared by create and update, so it judges only members that were given. An empty action or
// severity passes, but an empty platform name does not.
std::optional<FieldError> ValidateOptionalMembers(const IndicatorFields& f, int64_t now) {
  if (f.action && !f.action->empty() && !OneOf(kActions, *f.action)) {
    return FieldError{"action", "invalid action '" + *f.action + "'"};
  }
  // Severity and platforms are lower-cased before the lookup, while action is compared as written:
  // "High" passes here, "Detect" does not above.
  if (f.severity && !f.severity->empty() && !OneOf(kSeverities, AsciiLower(*f.severity))) {
    return FieldError{"severity", "invalid severity '" + *f.severity + "'"};
  }
  if (f.platforms) {
    for (const auto& p : *f.platforms) {
      if (!OneOf(kPlatforms, AsciiLower(p))) {
        return FieldError{"platforms", "invalid platform '" + p + "'"};
      }
    }
  }
  // An expiration equal to `now` is refused as well.
  if (f.expiration && *f.expiration <= now) {
    return FieldError{"expiration", "expiration must be in the future"};
  }
  return std::nullopt;
}

// Members with a text value are written as the service writes them: absent when empty.
void AppendOptionalText(std::string& out, std::string_view member, const std::string* text) {
  if (text == nullptr || text->empty()) return;
  out += member;
  AppendJsonString(out, *text);
}

void AppendOptionalList(std::string& out, std::string_view member, const StringList* list) {
  // Unlike an empty text, an empty list is still written, as []; only a null pointer leaves the
  // member out.
  if (list == nullptr) return;
  out += member;
  out += '[';
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, (*list)[i]);
  }
  out += ']';
}

void AppendQuotedTimestamp(std::string& out, int64_t micros) {
  out += '"';
  AppendTimestamp(out, micros);
  out += '"';
}

std::string_view TextOrEmpty(const std::string* text) {
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

// The indicator's object; with `row`, the success-row members are merged in. Members come in
// byte order of their names, the order in which nlohmann::json writes an object.
void AppendIndicatorObject(std::string& out, const Indicator& ind, int64_t now,
                           const std::size_t* row) {
  // Member names are written as ready-made JSON, so only the values need escaping. A new member
  // has to go in at its sorted place, not at the end.
  out += "{\"action\":";
  AppendJsonString(out, TextOrEmpty(ind.action));
  out += ind.applied_globally.value_or(false) ? ",\"applied_globally\":true"
                                              : ",\"applied_globally\":false";
  // This member, like action and modified_by, is written even when the indicator has no text for
  // it, unlike the members that go through AppendOptionalText.
  out += ",\"created_by\":";
  AppendJsonString(out, TextOrEmpty(ind.created_by));
  out += ",\"created_on\":";
  AppendQuotedTimestamp(out, ind.created_on);
  out += ",\"deleted\":false";
  AppendOptionalText(out, ",\"description\":", ind.description);
  if (ind.expiration) {
    out += ",\"expiration\":";
    AppendQuotedTimestamp(out, *ind.expiration);
  }
  // Worked out from `now` at the time of writing, so the same indicator can change from false to
  // true between two answers.
  out += ind.Expired(now) ? ",\"expired\":true" : ",\"expired\":false";
  if (row != nullptr) out += ",\"field_name\":\"\"";
  out += ",\"from_parent\":false";
  AppendOptionalList(out, ",\"host_groups\":", ind.host_groups);
  out += ",\"id\":";
  AppendJsonString(out, ind.id);
  // The row members are spread over the object to keep the byte order: these two sort after "id"
  // and before "metadata".
  if (row != nullptr) out += ",\"message\":\"\",\"message_type\":\"\"";
  // Three cases are told apart: a null pointer omits the member, an empty name gives an empty
  // object, and any other name is written as "filename" inside it.
  if (ind.metadata_filename != nullptr) {
    if (ind.metadata_filename->empty()) {
      out += ",\"metadata\":{}";
    } else {
      out += ",\"metadata\":{\"filename\":";
      AppendJsonString(out, *ind.metadata_filename);
      out += '}';
    }
  }
  AppendOptionalText(out, ",\"mobile_action\":", ind.mobile_action);
  out += ",\"modified_by\":";
  AppendJsonString(out, TextOrEmpty(ind.modified_by));
  out += ",\"modified_on\":";
  AppendQuotedTimestamp(out, ind.modified_on);
  AppendOptionalList(out, ",\"platforms\":", ind.platforms);
  if (row != nullptr) {
    out += ",\"row\":";
    out += std::to_string(*row);
  }
  AppendOptionalText(out, ",\"severity\":", ind.severity);
  AppendOptionalText(out, ",\"source\":", ind.source);
  AppendOptionalList(out, ",\"tags\":", ind.tags);
  AppendOptionalText(out, ",\"type\":", ind.type);
  out += ",\"value\":";
  AppendJsonString(out, ind.value);
  out += '}';
}

}  // namespace

// Equal texts give the same pointer, which belongs to the pool, so callers must not free it.
const std::string* InternPool::Text(std::string_view text) {
  // Looked up first: most texts are there already, and emplace would build a string to find out.
  if (auto it = texts_.find(text); it != texts_.end()) return &*it;
  return &*texts_.emplace(text).first;
}

// insert() leaves an equal list already in the pool in place and returns that one, so repeated
// lists share a pointer.
const StringList* InternPool::List(const StringList& list) { return &*lists_.insert(list).first; }

// Mixes the texts in one after another, starting from the length, so the order of the items
// counts, as it does when lists are compared. The multiplication is done before the exclusive or.
std::size_t InternPool::ListHash::operator()(const StringList& list) const {
  std::size_t hash = list.size();
  for (const auto& text : list) {
    hash = hash * 1'000'003 ^ std::hash<std::string_view>()(text);
  }
  return hash;
}

// Stops at the first error, so `out` may be partly filled then and should not be used. Members
// with other names are ignored.
std::optional<FieldError> ReadFields(const json& object, IndicatorFields& out) {
  if (!object.is_object()) return FieldError{"", "an indicator must be a JSON object"};
  // Each entry pairs a member name with the field it fills; the first is spelled out as std::pair
  // to give the braced entries after it their type. A new text member needs just one more entry.
  for (auto [name, field] : {std::pair{"id", &out.id},
                             {"type", &out.type},
                             {"value", &out.value},
                             {"source", &out.source},
                             {"action", &out.action},
                             {"mobile_action", &out.mobile_action},
                             {"severity", &out.severity},
                             {"description", &out.description},
                             {"created_by", &out.created_by},
                             {"modified_by", &out.modified_by}}) {
    if (auto error = ReadText(object, name, *field)) return error;
  }
  for (auto [name, field] : {std::pair{"platforms", &out.platforms},
                             {"host_groups", &out.host_groups},
                             {"tags", &out.tags}}) {
    if (auto error = ReadList(object, name, *field)) return error;
  }
  for (auto [name, field] : {std::pair{"expiration", &out.expiration},
                             {"created_on", &out.created_on},
                             {"modified_on", &out.modified_on}}) {
    if (auto error = ReadTime(object, name, *field)) return error;
  }
  if (auto it = object.find("applied_globally"); it != object.end() && !it->is_null()) {
    if (!it->is_boolean())
      return FieldError{"applied_globally", "applied_globally must be a boolean"};
    out.applied_globally = it->get<bool>();
  }
  if (auto it = object.find("metadata"); it != object.end() && !it->is_null()) {
    if (!it->is_object()) return FieldError{"metadata", "metadata must be an object"};
    std::optional<std::string> filename;
    if (auto error = ReadText(*it, "filename", filename)) return error;
    // Set whenever metadata is an object, even one without a filename, so that its presence
    // survives and AppendIndicatorObject can write it back.
    out.metadata_filename = filename.value_or("");
  }
  return std::nullopt;
}

// The type is settled first because it decides which check the value gets. Type case is ignored:
// "MD5" is looked up as md5 and then needs 32 hexadecimal digits, while an invalid type is quoted
// as the client wrote it.
std::optional<FieldError> ValidateForCreate(const IndicatorFields& f, int64_t now) {
  if (!f.type || f.type->empty()) return FieldError{"type", "type is required"};
  std::string type = AsciiLower(*f.type);
  if (!IsKnownType(type)) return FieldError{"type", "invalid type '" + *f.type + "'"};
  if (!f.value || f.value->empty()) return FieldError{"value", "value is required"};
  if (!IsValidValue(type, *f.value)) {
    return FieldError{"value", "invalid value '" + *f.value + "' for type " + type};
  }
  return ValidateOptionalMembers(f, now);
}

// Requires the id alone; type and value are not looked at here, whether given or not.
std::optional<FieldError> ValidateForUpdate(const IndicatorFields& f, int64_t now) {
  if (!f.id || f.id->empty()) return FieldError{"id", "id is required"};
  return ValidateOptionalMembers(f, now);
}

bool IsKnownType(std::string_view lower_type) { return OneOf(kTypes, lower_type); }

void AppendResourceJson(std::string& out, const Indicator& indicator, int64_t now) {
  // The null row leaves out the members that only success rows have.
  AppendIndicatorObject(out, indicator, now, nullptr);
}

void AppendSuccessRowJson(std::string& out, std::size_t row, const Indicator& indicator,
                          int64_t now) {
  AppendIndicatorObject(out, indicator, now, &row);
}

// Uses the same byte order of names as AppendIndicatorObject. All texts are escaped, so messages
// may quote client input as it came.
void AppendMessageRowJson(std::string& out, std::size_t row, std::string_view value,
                          std::string_view type, std::string_view message_type,
                          std::string_view field_name, std::string_view message) {
  out += "{\"field_name\":";
  AppendJsonString(out, field_name);
  out += ",\"message\":";
  AppendJsonString(out, message);
  out += ",\"message_type\":";
  AppendJsonString(out, message_type);
  out += ",\"row\":";
  out += std::to_string(row);
  out += ",\"type\":";
  AppendJsonString(out, type);
  out += ",\"value\":";
  AppendJsonString(out, value);
  out += '}';
}

// Copies stretches of ordinary characters in one go and breaks them only at a character that needs
// an escape; `run` marks the start of the stretch not yet copied. For a"b it appends a, then the
// escaped quote, then b after the loop.
void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    // Without the unsigned cast, UTF-8 bytes could be negative where char is signed and would be
    // escaped as control characters. As it is, they pass through unchanged and unchecked.
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        out.append(escaped, sizeof(escaped));
      }
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

// The id is the SHA-256 of the seed as 64 lower-case hex digits. The same three inputs always give
// the same id, and `seq` keeps ids apart when the same type and value are created again.
std::string MakeIndicatorId(uint64_t seq, std::string_view type, std::string_view value) {
  std::string seed =
      "falcon-sim:" + std::to_string(seq) + ":" + std::string(type) + ":" + std::string(value);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(seed.data(), seed.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: a byte 0x3a becomes "3" and then "a".
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 0xf]);
  }
  return id;
}

// Changes A to Z only, whatever the locale, so bytes of UTF-8 characters stay intact and the
// length is unchanged.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Gives the same result as comparing two AsciiLower copies, but without allocating them.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace falcon_sim
