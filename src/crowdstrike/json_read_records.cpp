// The readers of the indicator records and Falcon's response documents.
#include <array>

#include "crowdstrike/json.h"
#include "json/date_time.h"
#include "json/reader.h"

namespace zf::crowdstrike {

// The reader layer, by a name that the parameters called `json` do not hide.
namespace json_read = zf::json;

namespace {

using json_read::element;
using json_read::element_type;
using json_read::Reader;

enum IocField : int {
  kAction,
  kAppliedGlobally,
  kDescription,
  kExpiration,
  kHostGroups,
  kMetadata,
  kMobileAction,
  kPlatforms,
  kSeverity,
  kSource,
  kTags,
  kType,
  kValue,
  kId,
  kDeviceCount,
  kExpired,
  kDeleted,
  kFromParent,
  kCreatedOn,
  kCreatedBy,
  kModifiedOn,
  kModifiedBy,
  kInstructionFeeder,
};

constexpr std::array<std::string_view, 23> kIocNameList = {
    "action",
    "applied_globally",
    "description",
    "expiration",
    "host_groups",
    "metadata",
    "mobile_action",
    "platforms",
    "severity",
    "source",
    "tags",
    "type",
    "value",
    "id",
    "device_count",
    "expired",
    "deleted",
    "from_parent",
    "created_on",
    "created_by",
    "modified_on",
    "modified_by",
    "instructionFeeder",
};
constexpr json_read::FieldNames kIocNames{kIocNameList};

// A Resource's own members, then the members of its indicator that it does not shadow.
constexpr std::array<std::string_view, 23> kResourceNameList = {
    "id",
    "deleted",
    "created_on",
    "created_by",
    "modified_on",
    "modified_by",
    "action",
    "applied_globally",
    "description",
    "expiration",
    "host_groups",
    "metadata",
    "mobile_action",
    "platforms",
    "severity",
    "source",
    "tags",
    "type",
    "value",
    "device_count",
    "expired",
    "from_parent",
    "instructionFeeder",
};
constexpr json_read::FieldNames kResourceNames{kResourceNameList};
constexpr int kResourceOwnFields = 6;
constexpr std::array<IocField, 17> kResourceIocFields = {
    kAction,
    kAppliedGlobally,
    kDescription,
    kExpiration,
    kHostGroups,
    kMetadata,
    kMobileAction,
    kPlatforms,
    kSeverity,
    kSource,
    kTags,
    kType,
    kValue,
    kDeviceCount,
    kExpired,
    kFromParent,
    kInstructionFeeder,
};

void ReadExpiration(Reader& r, element v, std::optional<DateTime>& out) {
  switch (v.type()) {
    case element_type::NULL_VALUE:
      out.reset();
      return;
    case element_type::STRING: {
      Result<DateTime> parsed = json_read::ParseExpiration(v.get_string().value_unsafe());
      if (!parsed) {
        r.Abort(parsed.error());
      } else {
        out = *parsed;
      }
      return;
    }
    default:
      r.Abort(r.MismatchError(v, "string"));
  }
}

void ReadStamp(Reader& r, element v, DateTime& out) {
  switch (v.type()) {
    case element_type::NULL_VALUE:
      return;
    case element_type::STRING: {
      Result<DateTime> parsed = json_read::ParseRfc3339(v.get_string().value_unsafe());
      if (!parsed) {
        r.Abort(parsed.error());
      } else {
        out = *parsed;
      }
      return;
    }
    default:
      r.Abort(Error("Time.UnmarshalJSON: input is not a JSON string"));
  }
}

constexpr std::array<std::string_view, 1> kMetadataNameList = {"filename"};
constexpr json_read::FieldNames kMetadataNames{kMetadataNameList};

void ReadMetadata(Reader& r, element v, std::optional<APIMetadataReqV1>& out) {
  if (v.type() == element_type::NULL_VALUE) {
    out.reset();
    return;
  }
  if (v.type() != element_type::OBJECT) {
    r.Mismatch(v, "crowdstrike.APIMetadataReqV1");
    return;
  }
  if (!out) out.emplace();
  r.Object(v, "APIMetadataReqV1", kMetadataNames, "crowdstrike.APIMetadataReqV1",
           [&](int, element value) { r.Text(value, out->filename); });
}

void ReadIocField(Reader& r, IocField field, element v, IOCModel& out) {
  switch (field) {
    case kAction:
      return r.Text(v, out.action);
    case kAppliedGlobally:
      return r.OptBool(v, out.applied_globally);
    case kDescription:
      return r.Text(v, out.description);
    case kExpiration:
      return ReadExpiration(r, v, out.expiration);
    case kHostGroups:
      return r.OptTextList(v, out.host_groups);
    case kMetadata:
      return ReadMetadata(r, v, out.metadata);
    case kMobileAction:
      return r.Text(v, out.mobile_action);
    case kPlatforms:
      return r.OptTextList(v, out.platforms);
    case kSeverity:
      return r.Text(v, out.severity);
    case kSource:
      return r.Text(v, out.source);
    case kTags:
      return r.OptTextList(v, out.tags);
    case kType:
      return r.Text(v, out.type);
    case kValue:
      return r.Text(v, out.value);
    case kId:
      return r.Text(v, out.id);
    case kDeviceCount:
      return r.Int(v, out.device_count);
    case kExpired:
      return r.OptBool(v, out.expired);
    case kDeleted:
      return r.OptBool(v, out.deleted);
    case kFromParent:
      return r.OptBool(v, out.from_parent);
    case kCreatedOn:
      return r.OptText(v, out.created_on);
    case kCreatedBy:
      return r.OptText(v, out.created_by);
    case kModifiedOn:
      return r.OptText(v, out.modified_on);
    case kModifiedBy:
      return r.OptText(v, out.modified_by);
    case kInstructionFeeder:
      return r.Text(v, out.instruction_feeder);
  }
}

void ReadIoc(Reader& r, element v, IOCModel& out) {
  r.Object(v, "IOCModel", kIocNames, "crowdstrike.IOCModel", [&](int index, element value) {
    ReadIocField(r, static_cast<IocField>(index), value, out);
  });
}

void ReadResource(Reader& r, element v, Resource& out) {
  r.Object(v, "Resource", kResourceNames, "crowdstrike.Resource", [&](int index, element value) {
    switch (index) {
      case 0:
        return r.Text(value, out.id);
      case 1:
        return r.Bool(value, out.deleted);
      case 2:
        return ReadStamp(r, value, out.created_on);
      case 3:
        return r.Text(value, out.created_by);
      case 4:
        return ReadStamp(r, value, out.modified_on);
      case 5:
        return r.Text(value, out.modified_by);
      default:
        return ReadIocField(
            r, kResourceIocFields[static_cast<std::size_t>(index - kResourceOwnFields)], value,
            out.indicator);
    }
  });
}

// Gives `res` the value of Resource{} while its texts keep their buffers. Every member is
// reset here: a member left out would leak from one page into the next.
void ClearKeepingStorage(Resource& res) {
  res.id.clear();
  res.deleted = false;
  res.created_on = DateTime{};
  res.created_by.clear();
  res.modified_on = DateTime{};
  res.modified_by.clear();
  IOCModel& i = res.indicator;
  i.action.clear();
  i.applied_globally.reset();
  i.description.clear();
  i.expiration.reset();
  i.host_groups.reset();
  i.metadata.reset();
  i.mobile_action.clear();
  i.platforms.reset();
  i.severity.clear();
  i.source.clear();
  i.tags.reset();
  i.type.clear();
  i.value.clear();
  i.id.clear();
  i.device_count = 0;
  i.expired.reset();
  i.deleted.reset();
  i.from_parent.reset();
  i.created_on.reset();
  i.created_by.reset();
  i.modified_on.reset();
  i.modified_by.reset();
  i.instruction_feeder.clear();
}

constexpr std::array<std::string_view, 5> kPaginationNameList = {"limit", "total", "after",
                                                                 "offset", "next_page"};
constexpr json_read::FieldNames kPaginationNames{kPaginationNameList};
constexpr std::array<std::string_view, 4> kMetaNameList = {"query_time", "pagination", "powered_by",
                                                           "trace_id"};
constexpr json_read::FieldNames kMetaNames{kMetaNameList};

void ReadPagination(Reader& r, element v, Pagination& out) {
  r.Object(v, "Pagination", kPaginationNames, "crowdstrike.Pagination",
           [&](int index, element value) {
             switch (index) {
               case 0:
                 return r.Int(value, out.limit);
               case 1:
                 return r.Int(value, out.total);
               case 2:
                 return r.Text(value, out.after);
               case 3:
                 return r.Int(value, out.offset);
               default:
                 return r.Text(value, out.next_page);
             }
           });
}

void ReadMeta(Reader& r, element v, Meta& out) {
  r.Object(v, "Meta", kMetaNames, "crowdstrike.Meta", [&](int index, element value) {
    switch (index) {
      case 0:
        return r.Double(value, out.query_time);
      case 1:
        return ReadPagination(r, value, out.pagination);
      case 2:
        return r.Text(value, out.powered_by);
      default:
        return r.Text(value, out.trace_id);
    }
  });
}

constexpr std::array<std::string_view, 2> kErrorNameList = {"code", "message"};
constexpr json_read::FieldNames kErrorNames{kErrorNameList};

void ReadError(Reader& r, element v, ResponseErrors& out) {
  r.Object(v, "ResponseErrors", kErrorNames, "crowdstrike.ResponseErrors",
           [&](int index, element value) {
             if (index == 0) return r.Int(value, out.code);
             r.Text(value, out.message);
           });
}

void ReadErrors(Reader& r, element v, std::vector<ResponseErrors>& out) {
  r.List(v, out, "[]crowdstrike.ResponseErrors",
         [&](element item, ResponseErrors& e) { ReadError(r, item, e); });
}

constexpr std::array<std::string_view, 2> kUploadMetadataNameList = {"signed", "av_hits"};
constexpr json_read::FieldNames kUploadMetadataNames{kUploadMetadataNameList};

void ReadUploadMetadata(Reader& r, element v, std::optional<IndicateUploadResourceMetadata>& out) {
  if (v.type() == element_type::NULL_VALUE) {
    out.reset();
    return;
  }
  if (v.type() != element_type::OBJECT) {
    r.Mismatch(v, "crowdstrike.IndicateUploadResourceMetadata");
    return;
  }
  if (!out) out.emplace();
  r.Object(v, "IndicateUploadResourceMetadata", kUploadMetadataNames,
           "crowdstrike.IndicateUploadResourceMetadata", [&](int index, element value) {
             if (index == 0) return r.OptBool(value, out->signed_);
             r.OptInt(value, out->av_hits);
           });
}

constexpr std::array<std::string_view, 22> kUploadNameList = {
    "row",        "value",      "type",        "message_type",  "field_name",       "message",
    "id",         "source",     "severity",    "mobile_action", "action",           "metadata",
    "platforms",  "expiration", "expired",     "deleted",       "applied_globally", "from_parent",
    "created_on", "created_by", "modified_on", "modified_by",
};
constexpr json_read::FieldNames kUploadNames{kUploadNameList};

void ReadUploadResource(Reader& r, element v, IndicateUploadResource& out) {
  r.Object(v, "IndicateUploadResource", kUploadNames, "crowdstrike.IndicateUploadResource",
           [&](int index, element value) {
             switch (index) {
               case 0:
                 return r.Int(value, out.row);
               case 1:
                 return r.Text(value, out.value);
               case 2:
                 return r.Text(value, out.type);
               case 3:
                 return r.Text(value, out.message_type);
               case 4:
                 return r.Text(value, out.field_name);
               case 5:
                 return r.Text(value, out.message);
               case 6:
                 return r.OptText(value, out.id);
               case 7:
                 return r.OptText(value, out.source);
               case 8:
                 return r.OptText(value, out.severity);
               case 9:
                 return r.OptText(value, out.mobile_action);
               case 10:
                 return r.OptText(value, out.action);
               case 11:
                 return ReadUploadMetadata(r, value, out.metadata);
               case 12:
                 return r.OptTextList(value, out.platforms);
               case 13:
                 return r.OptText(value, out.expiration);
               case 14:
                 return r.OptBool(value, out.expired);
               case 15:
                 return r.OptBool(value, out.deleted);
               case 16:
                 return r.OptBool(value, out.applied_globally);
               case 17:
                 return r.OptBool(value, out.from_parent);
               case 18:
                 return r.OptText(value, out.created_on);
               case 19:
                 return r.OptText(value, out.created_by);
               case 20:
                 return r.OptText(value, out.modified_on);
               default:
                 return r.OptText(value, out.modified_by);
             }
           });
}

// How ReadUploadResource reads each member, for the reader that keeps only value and message.
constexpr std::array<Reader::Kind, 22> kUploadKinds = {
    Reader::Kind::kInt,      Reader::Kind::kText, Reader::Kind::kText, Reader::Kind::kText,
    Reader::Kind::kText,     Reader::Kind::kText, Reader::Kind::kText, Reader::Kind::kText,
    Reader::Kind::kText,     Reader::Kind::kText, Reader::Kind::kText, Reader::Kind::kText,
    Reader::Kind::kTextList, Reader::Kind::kText, Reader::Kind::kBool, Reader::Kind::kBool,
    Reader::Kind::kBool,     Reader::Kind::kBool, Reader::Kind::kText, Reader::Kind::kText,
    Reader::Kind::kText,     Reader::Kind::kText,
};
constexpr int kUploadValue = 1;
constexpr int kUploadMessage = 5;
constexpr int kUploadMetadata = 11;

void ReadUploadRow(Reader& r, element v, UploadRows::Row& out) {
  r.Object(v, "IndicateUploadResource", kUploadNames, "crowdstrike.IndicateUploadResource",
           [&](int index, element value) {
             switch (index) {
               case kUploadValue:
                 return r.TextView(value, out.value);
               case kUploadMessage:
                 return r.TextView(value, out.message);
               case kUploadMetadata: {
                 std::optional<IndicateUploadResourceMetadata> unused;
                 return ReadUploadMetadata(r, value, unused);
               }
               default:
                 return r.Check(value, kUploadKinds[static_cast<std::size_t>(index)]);
             }
           });
}

constexpr std::array<std::string_view, 3> kDetailNameList = {"Meta", "Resources", "Errors"};
constexpr json_read::FieldNames kDetailNames{kDetailNameList};
constexpr std::array<std::string_view, 3> kResponseNameList = {"Meta", "Errors", "Resources"};
constexpr json_read::FieldNames kResponseNames{kResponseNameList};

}  // namespace

Status ReadJson(std::string_view json, IOCModel& out) {
  return json_read::ReadDocument(json, "crowdstrike.IOCModel",
                                 [&](Reader& r, element root) { ReadIoc(r, root, out); });
}

namespace {

// Reads a query answer into `out`, each resource into the storage of the one already at its
// place (reset first, so the result is the same as into a fresh list). `resources_read` notes
// whether a resources array was read.
Status ReadDetail(std::string_view json, IocDetail& out, bool& resources_read) {
  return json_read::ReadDocument(json, "crowdstrike.IocDetail", [&](Reader& r, element root) {
    r.Object(root, "IocDetail", kDetailNames, "crowdstrike.IocDetail",
             [&](int index, element value) {
               switch (index) {
                 case 0:
                   return ReadMeta(r, value, out.meta);
                 case 1:
                   if (value.type() == element_type::ARRAY) resources_read = true;
                   return r.ListInPlace(
                       value, out.resources, "[]crowdstrike.Resource",
                       [&](element item, Resource& res) { ReadResource(r, item, res); },
                       ClearKeepingStorage);
                 default:
                   return ReadErrors(r, value, out.errors);
               }
             });
  });
}

}  // namespace

Status ReadJson(std::string_view json, IocDetail& out) {
  bool resources_read = false;
  return ReadDetail(json, out, resources_read);
}

Status ReadPage(std::string_view json, IocDetail& page) {
  page.meta = Meta{};
  page.errors.clear();
  bool resources_read = false;
  Status status = ReadDetail(json, page, resources_read);
  // A fresh IocDetail would have no resources unless the answer brought an array of them.
  if (!resources_read) page.resources.clear();
  return status;
}

Status ReadJson(std::string_view json, IndicateUploadResponse& out) {
  return json_read::ReadDocument(
      json, "crowdstrike.IndicateUploadResponse", [&](Reader& r, element root) {
        r.Object(root, "IndicateUploadResponse", kResponseNames,
                 "crowdstrike.IndicateUploadResponse", [&](int index, element value) {
                   switch (index) {
                     case 0:
                       return ReadMeta(r, value, out.meta);
                     case 1:
                       return ReadErrors(r, value, out.errors);
                     default:
                       return r.List(value, out.resources, "[]crowdstrike.IndicateUploadResource",
                                     [&](element item, IndicateUploadResource& row) {
                                       ReadUploadResource(r, item, row);
                                     });
                   }
                 });
      });
}

Status ReadJson(std::string_view json, UploadRows& out) {
  Result<json_read::ParsedDocument> document = json_read::ParsedDocument::Parse(json);
  if (!document) return Fail(document.error());
  auto kept = std::make_shared<const json_read::ParsedDocument>(std::move(*document));
  out.document = kept;
  return json_read::ReadDocument(
      *kept, "crowdstrike.IndicateUploadResponse", [&](Reader& r, element root) {
        r.Object(root, "IndicateUploadResponse", kResponseNames,
                 "crowdstrike.IndicateUploadResponse", [&](int index, element value) {
                   switch (index) {
                     case 0: {
                       Meta unused;
                       return ReadMeta(r, value, unused);
                     }
                     case 1:
                       return ReadErrors(r, value, out.errors);
                     default:
                       return r.List(value, out.rows, "[]crowdstrike.IndicateUploadResource",
                                     [&](element item, UploadRows::Row& row) {
                                       ReadUploadRow(r, item, row);
                                     });
                   }
                 });
      });
}

Status ReadJson(std::string_view json, IndicateUDeleteResponse& out) {
  return json_read::ReadDocument(
      json, "crowdstrike.IndicateUDeleteResponse", [&](Reader& r, element root) {
        r.Object(root, "IndicateUDeleteResponse", kResponseNames,
                 "crowdstrike.IndicateUDeleteResponse", [&](int index, element value) {
                   switch (index) {
                     case 0:
                       return ReadMeta(r, value, out.meta);
                     case 1:
                       return ReadErrors(r, value, out.errors);
                     default:
                       return r.TextList(value, out.resources);
                   }
                 });
      });
}

}  // namespace zf::crowdstrike
