// JSON writing and reading of the indicator records and Falcon documents.
//
// Writing: members in declaration order, no white space, each member's omission rule;
// strings in the HTML-safe form of json/string.h; numbers in their shortest exact form.
// Expirations are written with exactly three fraction digits (cut) and Z or the offset they
// carry; Resource time stamps in RFC 3339 with trimmed fractions (json/date_time.h).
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

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crowdstrike/model.h"
#include "json/input.h"

namespace zf::json {
class ParsedDocument;
}

namespace zf::crowdstrike {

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
  std::shared_ptr<const json::ParsedDocument> document;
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

Status ReadJson(std::string_view json, IOCModel& out);
// The same into a record that held an earlier one: the result is what a fresh record would read,
// and the texts and lists keep their buffers (the feed load reads every line into one record).
Status ReadJsonReusing(std::string_view json, IOCModel& out);
Status ReadJson(std::string_view json, IocDetail& out);
Status ReadJson(std::string_view json, IndicateUploadResponse& out);
Status ReadJson(std::string_view json, IndicateUDeleteResponse& out);
Status ReadJson(json::Input json, UploadRows& out);
// Reads `json` into `page` as into a fresh IocDetail, but builds the new resources in the
// storage of the old ones, so that a walk over similar pages stops allocating its texts.
Status ReadPage(json::Input json, IocDetail& page);

}  // namespace zf::crowdstrike
