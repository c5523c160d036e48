// One custom indicator of the simulated tenant, how it is read from request and load documents,
// checked like the Falcon IOC service checks it, and written as the service returns it.
//
// Texts that repeat across a big tenant (type, source, action, ...) are kept once in an
// InternPool owned by the tenant; an Indicator only points at them, so the pool must outlive
// every indicator made with it. Nothing here locks: the tenant serialises access.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace falcon_sim {

using StringList = std::vector<std::string>;

// Keeps one copy of each distinct text or list; returned pointers stay valid for its lifetime.
class InternPool {
 public:
  const std::string* Text(std::string_view text);
  const StringList* List(const StringList& list);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  struct ListHash {
    std::size_t operator()(const StringList& list) const;
  };
  std::unordered_set<std::string, TextHash, std::equal_to<>> texts_;
  std::unordered_set<StringList, ListHash> lists_;
};

struct Indicator {
  uint64_t seq = 0;  // creation order; the order of every listing
  std::string id;    // 64 lower-case hexadecimal characters for indicators made here
  std::string value;
  const std::string* type = nullptr;
  const std::string* source = nullptr;
  const std::string* action = nullptr;
  const std::string* mobile_action = nullptr;
  const std::string* severity = nullptr;
  const std::string* description = nullptr;
  const std::string* created_by = nullptr;
  const std::string* modified_by = nullptr;
  const std::string* metadata_filename = nullptr;  // null: no metadata member
  const StringList* platforms = nullptr;           // null: the list is absent
  const StringList* host_groups = nullptr;
  const StringList* tags = nullptr;
  std::optional<bool> applied_globally;
  std::optional<int64_t> expiration;  // microseconds since the epoch; absent: never expires
  int64_t created_on = 0;
  int64_t modified_on = 0;

  // An indicator is expired once its expiration has passed; it stays listed.
  bool Expired(int64_t now) const { return expiration && *expiration <= now; }
};

// The members of one indicator document as given; absent and null members are both empty.
struct IndicatorFields {
  std::optional<std::string> id, type, value, source, action, mobile_action, severity, description,
      created_by, modified_by, metadata_filename;
  std::optional<StringList> platforms, host_groups, tags;
  std::optional<bool> applied_globally;
  std::optional<int64_t> expiration, created_on, modified_on;
};

// A problem with one member of an indicator document.
struct FieldError {
  std::string field;
  std::string message;
};

// Reads an indicator object; a member of the wrong JSON type or an unreadable time is an error.
std::optional<FieldError> ReadFields(const nlohmann::json& object, IndicatorFields& out);

// The checks of a create: type and value required and well formed, known action, severity and
// platforms, an expiration in the future.
std::optional<FieldError> ValidateForCreate(const IndicatorFields& fields, int64_t now);
// The checks of an update: id required; the members given must be valid as for a create.
std::optional<FieldError> ValidateForUpdate(const IndicatorFields& fields, int64_t now);

// Indicator types the service accepts.
bool IsKnownType(std::string_view lower_type);

// Appends the indicator as the combined query returns it: one JSON object, members in name
// order and no spaces, as nlohmann::json writes it (the other answers are written that way).
void AppendResourceJson(std::string& out, const Indicator& indicator, int64_t now);
// The same object with the members of a write answer's success row merged in: `row` and empty
// message_type, field_name and message.
void AppendSuccessRowJson(std::string& out, std::size_t row, const Indicator& indicator,
                          int64_t now);
// Appends a row of a write answer that names no stored indicator (an error or a warning).
void AppendMessageRowJson(std::string& out, std::size_t row, std::string_view value,
                          std::string_view type, std::string_view message_type,
                          std::string_view field_name, std::string_view message);
// Appends `text` as a JSON string, escaped as nlohmann::json escapes it (the text is UTF-8).
void AppendJsonString(std::string& out, std::string_view text);

// A deterministic 64-hex-character id for the indicator created as number `seq`.
std::string MakeIndicatorId(uint64_t seq, std::string_view type, std::string_view value);

std::string AsciiLower(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace falcon_sim
