// The member tables of Falcon's records: for every member its JSON name, the member, its kind
// and its write rule (json/record_table.h). The readers, the writers, the clearing of reused
// records and the feed store's packing are all driven from these tables, so a new member of a
// record is added here and in model.h only; a record's table must list all of its members, in
// declaration order (checked below and in model_table_test.cpp).
#pragma once

#include <string_view>
#include <tuple>

#include "crowdstrike/model.h"
#include "json/record_table.h"

namespace zf::json {

// Compile-time tables that tie a record's JSON members to its C++ members. Generic code walks a
// table field by field and picks its branch from each entry's kind and write rule, so the tables
// hold no run-time state. For writing, AppendObject in json_writer.cpp first sizes its buffer from
// the table and the record, then PutMembers emits the members in table order; moving an entry
// therefore moves it in the JSON. Nested records are reached through their own specialisations,
// and the assertions at the end compare the tables with the structs at compile time.
template <>
struct RecordTable<crowdstrike::APIMetadataReqV1> {
  using R = crowdstrike::APIMetadataReqV1;
  static constexpr std::string_view kName = "APIMetadataReqV1";
  static constexpr std::string_view kGoType = "crowdstrike.APIMetadataReqV1";
  // Because filename is omitted when empty, a present metadata record with an empty filename is
  // written as "metadata":{}, while an absent one is left out of the indicator altogether by the
  // kOmitEmpty rule there.
  static constexpr std::tuple kFields{
      Field<Kind::kText, Write::kOmitEmpty, &R::filename>{"filename"},
  };
};

// An indicator's JSON object is flat: the create attributes, then instructionFeeder.
template <>
struct RecordTable<crowdstrike::IOCModel> {
  using R = crowdstrike::IOCModel;
  static constexpr std::string_view kName = "IOCModel";
  static constexpr std::string_view kGoType = "crowdstrike.IOCModel";
  // The write rule decides how absence shows. An absent optional under kAlways becomes null, and
  // under kOmitEmpty it disappears; a present but empty list is written as []. A default IOCModel
  // thus gives
  // {"action":"","applied_globally":null,"host_groups":null,"platforms":null,"tags":null}. For
  // plain text and integers kOmitEmpty drops "" and 0, so a device_count of 0 is not sent, yet an
  // optional bool holding false is. As action comes first and is always written, the writer can
  // put a comma before each later member without a run-time check.
  static constexpr std::tuple kFields{
      Field<Kind::kText, Write::kAlways, &R::action>{"action"},
      Field<Kind::kOptBool, Write::kAlways, &R::applied_globally>{"applied_globally"},
      Field<Kind::kText, Write::kOmitEmpty, &R::description>{"description"},
      Field<Kind::kExpiration, Write::kOmitEmpty, &R::expiration>{"expiration"},
      Field<Kind::kOptTextList, Write::kAlways, &R::host_groups>{"host_groups"},
      Field<Kind::kOptRecord, Write::kOmitEmpty, &R::metadata>{"metadata"},
      Field<Kind::kText, Write::kOmitEmpty, &R::mobile_action>{"mobile_action"},
      Field<Kind::kOptTextList, Write::kAlways, &R::platforms>{"platforms"},
      Field<Kind::kText, Write::kOmitEmpty, &R::severity>{"severity"},
      Field<Kind::kText, Write::kOmitEmpty, &R::source>{"source"},
      Field<Kind::kOptTextList, Write::kAlways, &R::tags>{"tags"},
      Field<Kind::kText, Write::kOmitEmpty, &R::type>{"type"},
      Field<Kind::kText, Write::kOmitEmpty, &R::value>{"value"},
      Field<Kind::kText, Write::kOmitEmpty, &R::id>{"id"},
      Field<Kind::kInt, Write::kOmitEmpty, &R::device_count>{"device_count"},
      Field<Kind::kOptBool, Write::kOmitEmpty, &R::expired>{"expired"},
      Field<Kind::kOptBool, Write::kOmitEmpty, &R::deleted>{"deleted"},
      Field<Kind::kOptBool, Write::kOmitEmpty, &R::from_parent>{"from_parent"},
      Field<Kind::kOptText, Write::kOmitEmpty, &R::created_on>{"created_on"},
      Field<Kind::kOptText, Write::kOmitEmpty, &R::created_by>{"created_by"},
      Field<Kind::kOptText, Write::kOmitEmpty, &R::modified_on>{"modified_on"},
      Field<Kind::kOptText, Write::kOmitEmpty, &R::modified_by>{"modified_by"},
      Field<Kind::kText, Write::kOmitEmpty, &R::instruction_feeder>{"instructionFeeder"},
  };
};

// A tenant indicator: its own members, then those of its indicator that it does not hide (id,
// deleted and the stamps are the Resource's own).
template <>
struct RecordTable<crowdstrike::Resource> {
  using R = crowdstrike::Resource;
  static constexpr std::string_view kName = "Resource";
  static constexpr std::string_view kGoType = "crowdstrike.Resource";
  // The kEmbedded entry is flattened: no "indicator" key is written, and the indicator's members
  // follow at the same level. Six of its 23 names are hidden by the entries above it, which leaves
  // 17 and makes 23 in all. The id can be left out, so the comma before deleted depends on whether
  // id was written; from created_on onwards it is unconditional. Here created_on and modified_on
  // are date-times, whereas the hidden members of the same names are optional text.
  static constexpr std::tuple kFields{
      Field<Kind::kText, Write::kOmitEmpty, &R::id>{"id"},
      Field<Kind::kBool, Write::kAlways, &R::deleted>{"deleted"},
      Field<Kind::kStamp, Write::kAlways, &R::created_on>{"created_on"},
      Field<Kind::kText, Write::kAlways, &R::created_by>{"created_by"},
      Field<Kind::kStamp, Write::kAlways, &R::modified_on>{"modified_on"},
      Field<Kind::kText, Write::kAlways, &R::modified_by>{"modified_by"},
      Field<Kind::kEmbedded, Write::kAlways, &R::indicator>{"indicator"},
  };
};

// Has no JSON object of its own at the top level: it is read as the pagination member of Meta.
template <>
struct RecordTable<crowdstrike::Pagination> {
  using R = crowdstrike::Pagination;
  static constexpr std::string_view kName = "Pagination";
  static constexpr std::string_view kGoType = "crowdstrike.Pagination";
  static constexpr std::tuple kFields{
      Field<Kind::kInt, Write::kAlways, &R::limit>{"limit"},
      Field<Kind::kInt, Write::kAlways, &R::total>{"total"},
      Field<Kind::kText, Write::kAlways, &R::after>{"after"},
      Field<Kind::kInt, Write::kAlways, &R::offset>{"offset"},
      Field<Kind::kText, Write::kAlways, &R::next_page>{"next_page"},
  };
};

// Shared by the three answer records, so a change here affects the query, upload and delete
// answers alike. The writer in json_writer.cpp has no branch for kDouble or kRecord; passing a
// Meta to its AppendObject would stop at a static_assert.
template <>
struct RecordTable<crowdstrike::Meta> {
  using R = crowdstrike::Meta;
  static constexpr std::string_view kName = "Meta";
  static constexpr std::string_view kGoType = "crowdstrike.Meta";
  static constexpr std::tuple kFields{
      Field<Kind::kDouble, Write::kAlways, &R::query_time>{"query_time"},
      Field<Kind::kRecord, Write::kAlways, &R::pagination>{"pagination"},
      Field<Kind::kText, Write::kAlways, &R::powered_by>{"powered_by"},
      Field<Kind::kText, Write::kAlways, &R::trace_id>{"trace_id"},
  };
};

// One element of the Errors list in each of the three answers.
template <>
struct RecordTable<crowdstrike::ResponseErrors> {
  using R = crowdstrike::ResponseErrors;
  static constexpr std::string_view kName = "ResponseErrors";
  static constexpr std::string_view kGoType = "crowdstrike.ResponseErrors";
  static constexpr std::tuple kFields{
      Field<Kind::kInt, Write::kAlways, &R::code>{"code"},
      Field<Kind::kText, Write::kAlways, &R::message>{"message"},
  };
};

template <>
struct RecordTable<crowdstrike::IndicateUploadResourceMetadata> {
  using R = crowdstrike::IndicateUploadResourceMetadata;
  static constexpr std::string_view kName = "IndicateUploadResourceMetadata";
  static constexpr std::string_view kGoType = "crowdstrike.IndicateUploadResourceMetadata";
  // Both members are optional, so an absent av_hits stays distinct from a count of 0. The C++ name
  // signed_ carries an underscore because signed is a keyword; the JSON name has none.
  static constexpr std::tuple kFields{
      Field<Kind::kOptBool, Write::kAlways, &R::signed_>{"signed"},
      Field<Kind::kOptInt, Write::kAlways, &R::av_hits>{"av_hits"},
  };
};

// One result row of create or update.
template <>
struct RecordTable<crowdstrike::IndicateUploadResource> {
  using R = crowdstrike::IndicateUploadResource;
  static constexpr std::string_view kName = "IndicateUploadResource";
  static constexpr std::string_view kGoType = "crowdstrike.IndicateUploadResource";
  // The first six members are plain, so a missing one cannot be told from an empty text or a row
  // of 0; the others are optional and keep that difference. Unlike in IOCModel, expiration is
  // kOptText here, so it is held as text and not as a DateTime.
  static constexpr std::tuple kFields{
      Field<Kind::kInt, Write::kAlways, &R::row>{"row"},
      Field<Kind::kText, Write::kAlways, &R::value>{"value"},
      Field<Kind::kText, Write::kAlways, &R::type>{"type"},
      Field<Kind::kText, Write::kAlways, &R::message_type>{"message_type"},
      Field<Kind::kText, Write::kAlways, &R::field_name>{"field_name"},
      Field<Kind::kText, Write::kAlways, &R::message>{"message"},
      Field<Kind::kOptText, Write::kAlways, &R::id>{"id"},
      Field<Kind::kOptText, Write::kAlways, &R::source>{"source"},
      Field<Kind::kOptText, Write::kAlways, &R::severity>{"severity"},
      Field<Kind::kOptText, Write::kAlways, &R::mobile_action>{"mobile_action"},
      Field<Kind::kOptText, Write::kAlways, &R::action>{"action"},
      Field<Kind::kOptRecord, Write::kAlways, &R::metadata>{"metadata"},
      Field<Kind::kOptTextList, Write::kAlways, &R::platforms>{"platforms"},
      Field<Kind::kOptText, Write::kAlways, &R::expiration>{"expiration"},
      Field<Kind::kOptBool, Write::kAlways, &R::expired>{"expired"},
      Field<Kind::kOptBool, Write::kAlways, &R::deleted>{"deleted"},
      Field<Kind::kOptBool, Write::kAlways, &R::applied_globally>{"applied_globally"},
      Field<Kind::kOptBool, Write::kAlways, &R::from_parent>{"from_parent"},
      Field<Kind::kOptText, Write::kAlways, &R::created_on>{"created_on"},
      Field<Kind::kOptText, Write::kAlways, &R::created_by>{"created_by"},
      Field<Kind::kOptText, Write::kAlways, &R::modified_on>{"modified_on"},
      Field<Kind::kOptText, Write::kAlways, &R::modified_by>{"modified_by"},
  };
};

// The answer of the combined query and of the device-count query.
template <>
struct RecordTable<crowdstrike::IocDetail> {
  using R = crowdstrike::IocDetail;
  static constexpr std::string_view kName = "IocDetail";
  static constexpr std::string_view kGoType = "crowdstrike.IocDetail";
  // The three top-level names are capitalised, unlike those inside the nested records. Resources
  // stands before Errors, following the struct.
  static constexpr std::tuple kFields{
      Field<Kind::kRecord, Write::kAlways, &R::meta>{"Meta"},
      Field<Kind::kRecordList, Write::kAlways, &R::resources>{"Resources"},
      Field<Kind::kRecordList, Write::kAlways, &R::errors>{"Errors"},
  };
};

// The answer of create and update.
template <>
struct RecordTable<crowdstrike::IndicateUploadResponse> {
  using R = crowdstrike::IndicateUploadResponse;
  static constexpr std::string_view kName = "IndicateUploadResponse";
  static constexpr std::string_view kGoType = "crowdstrike.IndicateUploadResponse";
  // Errors precedes Resources here, the reverse of IocDetail, because the struct declares them so.
  static constexpr std::tuple kFields{
      Field<Kind::kRecord, Write::kAlways, &R::meta>{"Meta"},
      Field<Kind::kRecordList, Write::kAlways, &R::errors>{"Errors"},
      Field<Kind::kRecordList, Write::kAlways, &R::resources>{"Resources"},
  };
};

// The answer of delete.
template <>
struct RecordTable<crowdstrike::IndicateUDeleteResponse> {
  using R = crowdstrike::IndicateUDeleteResponse;
  static constexpr std::string_view kName = "IndicateUDeleteResponse";
  static constexpr std::string_view kGoType = "crowdstrike.IndicateUDeleteResponse";
  // Resources is a list of plain id strings here, hence kTextList and not kRecordList.
  static constexpr std::tuple kFields{
      Field<Kind::kRecord, Write::kAlways, &R::meta>{"Meta"},
      Field<Kind::kRecordList, Write::kAlways, &R::errors>{"Errors"},
      Field<Kind::kTextList, Write::kAlways, &R::resources>{"Resources"},
  };
};

}  // namespace zf::json

namespace zf::crowdstrike {

// A member added to a record but not to its table makes the record larger than its table.
static_assert(json::TableCoversLayout<APIMetadataReqV1>());
// Covers the inherited members too: one added to APIIndicatorCreateReqV1 needs its entry in the
// IOCModel table, as the base has no table here.
static_assert(json::TableCoversLayout<IOCModel>());
// The whole embedded indicator counts as a single entry in this table; its own members are checked
// by the assertion on IOCModel.
static_assert(json::TableCoversLayout<Resource>());
static_assert(json::TableCoversLayout<Pagination>());
static_assert(json::TableCoversLayout<Meta>());
static_assert(json::TableCoversLayout<ResponseErrors>());
static_assert(json::TableCoversLayout<IndicateUploadResourceMetadata>());
static_assert(json::TableCoversLayout<IndicateUploadResource>());
static_assert(json::TableCoversLayout<IocDetail>());
static_assert(json::TableCoversLayout<IndicateUploadResponse>());
// IocCreateRequest has no table: AppendJson writes its members by hand, so a new one must be added
// there.
static_assert(json::TableCoversLayout<IndicateUDeleteResponse>());

}  // namespace zf::crowdstrike
