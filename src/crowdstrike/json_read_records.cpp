// The readers of the indicator records and Falcon's response documents.
#include "crowdstrike/json.h"
#include "crowdstrike/model_table.h"
#include "json/date_time.h"
#include "json/reader.h"
#include "json/record_table.h"

namespace zf::crowdstrike {

// The reader layer, by a name that the parameters called `json` do not hide.
namespace json_read = zf::json;

namespace {

using json_read::element;
using json_read::element_type;
using json_read::Reader;

using json_read::Kind;
using json_read::RecordTable;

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

// The members' names of each record, for matching keys.
template <class Record>
inline constexpr json_read::FieldNames kNames{json_read::kFlatNames<Record>};

// Walks the members of an object value, calling on_field(field, value) with the table entry of
// every member whose key selects one (see Reader::Object).
template <class Record, class OnField>
void ReadMembers(Reader& r, element v, OnField&& on_field) {
  r.Object(v, RecordTable<Record>::kName, kNames<Record>, RecordTable<Record>::kGoType,
           [&](int index, element value) {
             json_read::VisitIndex<json_read::kFlatCount<Record>>(index, [&](auto i) {
               on_field(std::get<decltype(i)::value>(json_read::kFlatFields<Record>), value);
             });
           });
}

template <class Record>
void ReadRecord(Reader& r, element v, Record& out);

// Reads one member of `out` as its kind says.
template <class Field, class Record>
void ReadMember(Reader& r, element v, const Field&, Record& out) {
  auto& member = Field::Of(out);
  if constexpr (Field::kKind == Kind::kText) {
    r.Text(v, member);
  } else if constexpr (Field::kKind == Kind::kOptText) {
    r.OptText(v, member);
  } else if constexpr (Field::kKind == Kind::kBool) {
    r.Bool(v, member);
  } else if constexpr (Field::kKind == Kind::kOptBool) {
    r.OptBool(v, member);
  } else if constexpr (Field::kKind == Kind::kInt) {
    r.Int(v, member);
  } else if constexpr (Field::kKind == Kind::kOptInt) {
    r.OptInt(v, member);
  } else if constexpr (Field::kKind == Kind::kDouble) {
    r.Double(v, member);
  } else if constexpr (Field::kKind == Kind::kTextList) {
    r.TextList(v, member);
  } else if constexpr (Field::kKind == Kind::kOptTextList) {
    r.OptTextList(v, member);
  } else if constexpr (Field::kKind == Kind::kExpiration) {
    ReadExpiration(r, v, member);
  } else if constexpr (Field::kKind == Kind::kStamp) {
    ReadStamp(r, v, member);
  } else if constexpr (Field::kKind == Kind::kRecord) {
    ReadRecord(r, v, member);
  } else if constexpr (Field::kKind == Kind::kRecordList) {
    using Nested = typename json_read::FieldType<Field>::value_type;
    r.List(v, member, json_read::kListGoType<Nested>,
           [&](element item, Nested& nested) { ReadRecord(r, item, nested); });
  } else if constexpr (Field::kKind == Kind::kOptRecord) {
    using Nested = typename json_read::FieldType<Field>::value_type;
    if (v.type() == element_type::NULL_VALUE) {
      member.reset();
      return;
    }
    if (v.type() != element_type::OBJECT) {
      r.Mismatch(v, RecordTable<Nested>::kGoType);
      return;
    }
    if (!member) member.emplace();
    ReadRecord(r, v, *member);
  } else {
    static_assert(Field::kKind != Kind::kEmbedded, "embedded members are read as flat ones");
  }
}

// Reads an object into `out`: each member that selects a field as that field's kind says.
template <class Record>
void ReadRecord(Reader& r, element v, Record& out) {
  ReadMembers<Record>(r, v,
                      [&](const auto& field, element value) { ReadMember(r, value, field, out); });
}

// Gives `record` the value of Record{} while its texts and lists keep their buffers.
template <class Record>
void ClearKeepingStorage(Record& record) {
  json_read::ForEachMember<Record>([&]<class Field>(const Field&) {
    auto& member = Field::Of(record);
    if constexpr (Field::kKind == Kind::kText || Field::kKind == Kind::kTextList) {
      member.clear();
    } else if constexpr (Field::kKind == Kind::kRecord || Field::kKind == Kind::kEmbedded) {
      ClearKeepingStorage(member);
    } else {
      member = json_read::FieldType<Field>{};
    }
  });
}

// Reads a result row keeping only its value and message (views into the answer); every other
// member is checked as ReadRecord would read it.
void ReadUploadRow(Reader& r, element v, UploadRows::Row& out) {
  using Upload = IndicateUploadResource;
  ReadMembers<Upload>(r, v, [&]<class Field>(const Field&, element value) {
    if constexpr (Field::template Is<&Upload::value>()) {
      r.TextView(value, out.value);
    } else if constexpr (Field::template Is<&Upload::message>()) {
      r.TextView(value, out.message);
    } else if constexpr (Field::kKind == Kind::kOptRecord) {
      Upload unused;
      ReadMember(r, value, Field{}, unused);
    } else if constexpr (Field::kKind == Kind::kText || Field::kKind == Kind::kOptText) {
      r.Check(value, Reader::Kind::kText);
    } else if constexpr (Field::kKind == Kind::kBool || Field::kKind == Kind::kOptBool) {
      r.Check(value, Reader::Kind::kBool);
    } else if constexpr (Field::kKind == Kind::kInt || Field::kKind == Kind::kOptInt) {
      r.Check(value, Reader::Kind::kInt);
    } else {
      static_assert(Field::kKind == Kind::kTextList || Field::kKind == Kind::kOptTextList);
      r.Check(value, Reader::Kind::kTextList);
    }
  });
}

}  // namespace

Status ReadJson(std::string_view json, IOCModel& out) {
  return json_read::ReadDocument(json, "crowdstrike.IOCModel",
                                 [&](Reader& r, element root) { ReadRecord(r, root, out); });
}

Status ReadJsonReusing(std::string_view json, IOCModel& out) {
  ClearKeepingStorage(out);
  return ReadJson(json, out);
}

namespace {

// Reads a query answer into `out`, each resource into the storage of the one already at its
// place (reset first, so the result is the same as into a fresh list). `resources_read` notes
// whether a resources array was read.
Status ReadDetail(json_read::Input json, IocDetail& out, bool& resources_read) {
  return json_read::ReadDocument(json, "crowdstrike.IocDetail", [&](Reader& r, element root) {
    ReadMembers<IocDetail>(r, root, [&]<class Field>(const Field& field, element value) {
      if constexpr (Field::template Is<&IocDetail::resources>()) {
        if (value.type() == element_type::ARRAY) resources_read = true;
        r.ListInPlace(
            value, out.resources, json_read::kListGoType<Resource>,
            [&](element item, Resource& res) { ReadRecord(r, item, res); },
            ClearKeepingStorage<Resource>);
      } else {
        ReadMember(r, value, field, out);
      }
    });
  });
}

}  // namespace

Status ReadJson(std::string_view json, IocDetail& out) {
  bool resources_read = false;
  return ReadDetail(json, out, resources_read);
}

Status ReadPage(json_read::Input json, IocDetail& page) {
  page.meta = Meta{};
  page.errors.clear();
  bool resources_read = false;
  Status status = ReadDetail(json, page, resources_read);
  // A fresh IocDetail would have no resources unless the answer brought an array of them.
  if (!resources_read) page.resources.clear();
  return status;
}

Status ReadJson(std::string_view json, IndicateUploadResponse& out) {
  return json_read::ReadDocument(json, RecordTable<IndicateUploadResponse>::kGoType,
                                 [&](Reader& r, element root) { ReadRecord(r, root, out); });
}

// The create and update answer as IndicateUploadResponse's table reads it, keeping only the
// errors and each row's value and message; the meta is checked and dropped.
Status ReadJson(json_read::Input json, UploadRows& out) {
  using Response = IndicateUploadResponse;
  Result<json_read::ParsedDocument> document = json_read::ParsedDocument::Parse(json);
  if (!document) return Fail(document.error());
  auto kept = std::make_shared<const json_read::ParsedDocument>(std::move(*document));
  out.document = kept;
  return json_read::ReadDocument(
      *kept, RecordTable<Response>::kGoType, [&](Reader& r, element root) {
        ReadMembers<Response>(r, root, [&]<class Field>(const Field&, element value) {
          if constexpr (Field::template Is<&Response::meta>()) {
            Meta unused;
            ReadRecord(r, value, unused);
          } else if constexpr (Field::template Is<&Response::errors>()) {
            r.List(value, out.errors, json_read::kListGoType<ResponseErrors>,
                   [&](element item, ResponseErrors& e) { ReadRecord(r, item, e); });
          } else {
            static_assert(Field::template Is<&Response::resources>());
            r.List(value, out.rows, json_read::kListGoType<IndicateUploadResource>,
                   [&](element item, UploadRows::Row& row) { ReadUploadRow(r, item, row); });
          }
        });
      });
}

Status ReadJson(std::string_view json, IndicateUDeleteResponse& out) {
  return json_read::ReadDocument(json, RecordTable<IndicateUDeleteResponse>::kGoType,
                                 [&](Reader& r, element root) { ReadRecord(r, root, out); });
}

}  // namespace zf::crowdstrike
