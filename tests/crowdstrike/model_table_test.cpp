// The member tables of Falcon's records list every member of their record: the members the
// tables name, laid out by their offsets, fill each record without a gap that another member
// could sit in.
#include "crowdstrike/model_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace zf::crowdstrike {
namespace {

struct Span {
  std::size_t offset;
  std::size_t size;
  std::size_t align;
  std::string name;
};

// Where each member the table names lies inside the record.
template <class Record>
std::vector<Span> TableSpans() {
  static const Record record{};
  std::vector<Span> spans;
  json::ForEachMember<Record>([&]<class Field>(const Field& field) {
    using T = json::FieldType<Field>;
    const auto* at = reinterpret_cast<const char*>(&Field::Of(record));
    spans.push_back({static_cast<std::size_t>(at - reinterpret_cast<const char*>(&record)),
                     sizeof(T), alignof(T), std::string(field.name)});
  });
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.offset < b.offset; });
  return spans;
}

std::size_t AlignUp(std::size_t n, std::size_t align) { return (n + align - 1) / align * align; }

template <class Record>
void ExpectTableCoversRecord(const char* record_name) {
  SCOPED_TRACE(record_name);
  const std::vector<Span> spans = TableSpans<Record>();
  std::size_t end = 0;
  for (const Span& span : spans) {
    EXPECT_EQ(span.offset, AlignUp(end, span.align))
        << "a member missing from the table lies before " << span.name;
    end = span.offset + span.size;
  }
  EXPECT_EQ(AlignUp(end, alignof(Record)), sizeof(Record))
      << "a member missing from the table lies at the end";
}

TEST(ModelTableTest, EveryMemberOfEveryRecordIsInItsTable) {
  ExpectTableCoversRecord<APIMetadataReqV1>("APIMetadataReqV1");
  ExpectTableCoversRecord<IOCModel>("IOCModel");
  ExpectTableCoversRecord<Resource>("Resource");
  ExpectTableCoversRecord<Pagination>("Pagination");
  ExpectTableCoversRecord<Meta>("Meta");
  ExpectTableCoversRecord<ResponseErrors>("ResponseErrors");
  ExpectTableCoversRecord<IndicateUploadResourceMetadata>("IndicateUploadResourceMetadata");
  ExpectTableCoversRecord<IndicateUploadResource>("IndicateUploadResource");
  ExpectTableCoversRecord<IocDetail>("IocDetail");
  ExpectTableCoversRecord<IndicateUploadResponse>("IndicateUploadResponse");
  ExpectTableCoversRecord<IndicateUDeleteResponse>("IndicateUDeleteResponse");
}

// A Resource's object: its own members, then its indicator's members without the ones its own
// members hide, each name once.
TEST(ModelTableTest, ResourceMembersAreItsOwnThenItsIndicatorsUnhiddenOnes) {
  const auto& names = json::kFlatNames<Resource>;
  const std::vector<std::string_view> expected = {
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
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
}

}  // namespace
}  // namespace zf::crowdstrike
