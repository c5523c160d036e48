// JSON writing and reading of the indicator records and Falcon documents.
//
// Writing: members in declaration order, no white space, each member's omission rule;
// in strings "<", ">" and "&" become \u003c, \u003e, \u0026, invalid UTF-8 becomes U+FFFD and
// U+2028/U+2029 are escaped; numbers in their shortest exact form. Expirations are written
// with exactly three fraction digits (cut) and Z or the offset they carry; Resource time
// stamps in RFC 3339 with trimmed fractions.
//
// Reading: a member matches its field by exact key first, otherwise without regard to case;
// unknown members are ignored; null makes an optional absent and leaves other fields alone; a
// member of the wrong JSON type fails the read, though the other members are still read into
// `out`; a date-time that cannot be read stops the read there. Null as the whole document reads
// as nothing; text that is not one valid JSON value fails before anything is read; invalid
// UTF-8 inside strings reads as U+FFFD. Duplicate members: the last one wins.
// Readers accept any byte string (no padding needed by callers) and may be called from any
// number of threads at once (parsers come from a pool shared by all threads and keep their
// capacity between documents).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crowdstrike/model.h"

namespace zf::crowdstrike {

namespace json_read {
class ParsedDocument;
}

// A create or update answer as the row evaluation needs it: the errors, and the value and
// message of every row, in order. The views point into the parsed answer, which `document`
// keeps alive. Every other member is checked as ReadJson(IndicateUploadResponse) checks it, so
// both reads fail alike and with the same text; nothing else is copied out.
struct UploadRows {
  struct Row {
    std::string_view value;
    std::string_view message;
  };
  std::vector<ResponseErrors> errors;
  std::vector<Row> rows;
  std::shared_ptr<const json_read::ParsedDocument> document;
};

// Appends the JSON form to `out` (reusing its buffer).
void AppendJson(std::string& out, const IOCModel& value);
void AppendJson(std::string& out, const IocCreateRequest& value);
void AppendJson(std::string& out, const Resource& value);

template <class T>
std::string ToJson(const T& value) {
  std::string out;
  AppendJson(out, value);
  return out;
}

// Appends `text` as a JSON string literal (quotes included) with the escaping rules above.
void AppendJsonString(std::string& out, std::string_view text);
// The most bytes that literal can take: each byte may become a six-byte escape.
constexpr std::size_t JsonStringBound(std::size_t size) { return 6 * size + 2; }
// Writes the literal at `p`, which has room for JsonStringBound(text.size()) bytes; returns the
// end of what was written.
char* WriteJsonString(char* p, std::string_view text);

Status ReadJson(std::string_view json, IOCModel& out);
Status ReadJson(std::string_view json, IocDetail& out);
Status ReadJson(std::string_view json, IndicateUploadResponse& out);
Status ReadJson(std::string_view json, IndicateUDeleteResponse& out);
Status ReadJson(std::string_view json, UploadRows& out);
// Reads `json` into `page` as into a fresh IocDetail, but builds the new resources in the
// storage of the old ones, so that a walk over similar pages stops allocating its texts.
Status ReadPage(std::string_view json, IocDetail& page);

// The expiration text forms: ParseExpiration accepts the eleven forms in order ("" is the Unix
// epoch; a text that fits none fails with the error of the last form, the date alone);
// FormatExpiration writes 2024-10-23T13:42:02.000Z (or with the value's offset).
Result<DateTime> ParseExpiration(std::string_view text);
std::string FormatExpiration(const DateTime& value);
// RFC 3339 with trimmed fraction, Z for UTC (the zero value gives 0001-01-01T00:00:00Z).
std::string FormatRfc3339(const DateTime& value);
// The same two forms appended to `out` (no quotes).
void AppendExpiration(std::string& out, const DateTime& value);
void AppendRfc3339(std::string& out, const DateTime& value);
Result<DateTime> ParseRfc3339(std::string_view text);

// Conversions to and from the system clock.
DateTime FromTimePoint(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point ToTimePoint(const DateTime& value);

}  // namespace zf::crowdstrike
