// Indicator records and Falcon's request and response documents.
//
// Plain values. `std::optional` marks a member that may be absent: absent and present-but-empty
// are different states and are written differently (see json.h). Member order is the
// JSON member order. Every member has an entry (JSON name, kind, write rule) in its record's
// table in model_table.h, from which its reading, writing, clearing and packing follow; a member
// without one fails a static_assert there or model_table_test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/date_time.h"

namespace zf::crowdstrike {

// The date-time of the records' expirations and time stamps.
using DateTime = json::DateTime;

// The feed's instruction for an indicator; the synchronisation acts on "REVOKE".
using InstructionFeeder = std::string;
inline constexpr std::string_view kRevoke = "REVOKE";

struct APIMetadataReqV1 {
  std::string filename;
  bool operator==(const APIMetadataReqV1&) const = default;
};

// The attributes Falcon accepts on create and update, plus the read-only ones it reports.
struct APIIndicatorCreateReqV1 {
  std::string action;
  std::optional<bool> applied_globally;
  std::string description;
  std::optional<DateTime> expiration;
  std::optional<std::vector<std::string>> host_groups;
  std::optional<APIMetadataReqV1> metadata;
  std::string mobile_action;
  std::optional<std::vector<std::string>> platforms;
  std::string severity;
  std::string source;
  std::optional<std::vector<std::string>> tags;
  std::string type;
  std::string value;
  std::string id;
  std::int64_t device_count = 0;
  std::optional<bool> expired;
  std::optional<bool> deleted;
  std::optional<bool> from_parent;
  std::optional<std::string> created_on;
  std::optional<std::string> created_by;
  std::optional<std::string> modified_on;
  std::optional<std::string> modified_by;
  bool operator==(const APIIndicatorCreateReqV1&) const = default;
};

// One indicator: a feed line, and one element of a create or update request. Its JSON object
// is flat: the create attributes, then instructionFeeder.
struct IOCModel : APIIndicatorCreateReqV1 {
  InstructionFeeder instruction_feeder;
  bool operator==(const IOCModel&) const = default;
};

// The body of the create and update calls.
struct IocCreateRequest {
  std::string comment;
  std::optional<std::vector<IOCModel>> indicators;
};

struct ResponseErrors {
  std::int64_t code = 0;
  std::string message;
};

struct Pagination {
  std::int64_t limit = 0;
  std::int64_t total = 0;
  std::string after;
  std::int64_t offset = 0;
  std::string next_page;
};

struct Meta {
  double query_time = 0;
  Pagination pagination;
  std::string powered_by;
  std::string trace_id;
};

// One tenant indicator as the combined query returns it. Its own members come first and win
// over the embedded indicator's members of the same names (id, deleted, created_on, ...), which
// are never read from or written to JSON.
struct Resource {
  std::string id;
  bool deleted = false;
  DateTime created_on;
  std::string created_by;
  DateTime modified_on;
  std::string modified_by;
  IOCModel indicator;
  bool operator==(const Resource&) const = default;
};

// The answer of the combined query and of the device-count query.
struct IocDetail {
  Meta meta;
  std::vector<Resource> resources;
  std::vector<ResponseErrors> errors;
};

struct IndicateUploadResourceMetadata {
  std::optional<bool> signed_;  // JSON key "signed"
  std::optional<std::int64_t> av_hits;
};

// One result row of create or update.
struct IndicateUploadResource {
  std::int64_t row = 0;
  std::string value;
  std::string type;
  std::string message_type;
  std::string field_name;
  std::string message;
  std::optional<std::string> id;
  std::optional<std::string> source;
  std::optional<std::string> severity;
  std::optional<std::string> mobile_action;
  std::optional<std::string> action;
  std::optional<IndicateUploadResourceMetadata> metadata;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::string> expiration;
  std::optional<bool> expired;
  std::optional<bool> deleted;
  std::optional<bool> applied_globally;
  std::optional<bool> from_parent;
  std::optional<std::string> created_on;
  std::optional<std::string> created_by;
  std::optional<std::string> modified_on;
  std::optional<std::string> modified_by;
};

// The answer of create and update.
struct IndicateUploadResponse {
  Meta meta;
  std::vector<ResponseErrors> errors;
  std::vector<IndicateUploadResource> resources;
};

// The answer of delete: the ids reported deleted.
struct IndicateUDeleteResponse {
  Meta meta;
  std::vector<ResponseErrors> errors;
  std::vector<std::string> resources;
};

}  // namespace zf::crowdstrike
