/*
 * Pins the JSON text that ToJson and AppendJson produce for an IOCModel, an IocCreateRequest and a
 * Resource: member order, escapes, time formats, and whether an unset member becomes null or is
 * left out. Most tests fill a fresh record and compare the output with a literal string; the
 * worst-case test instead reads the text back through ReadJson and compares records. Each test
 * builds its own records, so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "crowdstrike/json.h"

namespace zf::crowdstrike {
namespace {

// The offset keeps its default, which the writer prints as Z; tests that need another zone set
// offset_seconds afterwards.
DateTime Utc(std::int64_t unix_seconds, std::int32_t nanos = 0) {
  DateTime t;
  t.unix_seconds = unix_seconds;
  t.nanos = nanos;
  return t;
}

TEST(IocJsonWriterTest, MinimalRecordHasTheAlwaysWrittenMembers) {
  IOCModel ioc;
  ioc.type = "domain";
  ioc.value = "evil.example";
  // Unset lists and applied_globally appear as null and action as an empty string, while other
  // unset members, such as severity, are left out.
  EXPECT_EQ(
      ToJson(ioc),
      R"({"action":"","applied_globally":null,"host_groups":null,"platforms":null,"tags":null,)"
      R"("type":"domain","value":"evil.example"})");
}

// A record is written into a buffer sized from it up front: texts that grow the most when
// escaped, in every member, must still fit and read back unchanged.
TEST(IocJsonWriterTest, RecordsOfTextsThatAllNeedEscapingFit) {
  const std::string worst(3000, '\x01');
  IOCModel ioc;
  for (std::string* text : {&ioc.action, &ioc.description, &ioc.mobile_action, &ioc.severity,
                            &ioc.source, &ioc.type, &ioc.value, &ioc.id, &ioc.instruction_feeder}) {
    *text = worst;
  }
  ioc.metadata = APIMetadataReqV1{worst};
  ioc.host_groups = std::vector<std::string>(50, "<>&");
  ioc.platforms = std::vector<std::string>(200, "");
  ioc.tags = std::vector<std::string>{worst, "\xFF\xFE", "\xE2\x80\xA8"};
  ioc.created_on = ioc.created_by = ioc.modified_on = ioc.modified_by = worst;
  ioc.expiration = Utc(-62135596800, 0);
  // The longest 64-bit integer text: a sign and 19 digits.
  ioc.device_count = std::numeric_limits<std::int64_t>::min();
  ioc.applied_globally = ioc.expired = ioc.deleted = ioc.from_parent = true;
  std::string out = "prefix";
  AppendJson(out, ioc);
  ASSERT_TRUE(out.starts_with("prefix{"));
  IOCModel back;
  // Skips the six characters of the prefix so that the reader gets only the object.
  ASSERT_TRUE(ReadJson(std::string_view(out).substr(6), back).has_value());
  IOCModel want = ioc;
  // Each invalid UTF-8 byte comes back as its own U+FFFD (EF BF BD), so the two bytes turn into
  // six. U+2028 is valid and survives as it was.
  want.tags = std::vector<std::string>{worst, "\xEF\xBF\xBD\xEF\xBF\xBD", "\xE2\x80\xA8"};
  EXPECT_EQ(back, want);
}

TEST(IocJsonWriterTest, FullRecordInFieldOrder) {
  IOCModel ioc;
  ioc.action = "detect";
  ioc.applied_globally = false;
  ioc.description = "d";
  // The fraction is cut to milliseconds, not rounded: .999999999 gives .999, where rounding would
  // carry into 13:42:03.
  ioc.expiration = Utc(1729690922, 999999999);
  // A list that is set but empty is written as [], unlike the null of an unset one.
  ioc.host_groups = std::vector<std::string>{};
  ioc.metadata = APIMetadataReqV1{"f.exe"};
  ioc.mobile_action = "no_action";
  ioc.platforms = std::vector<std::string>{"windows", "mac"};
  ioc.severity = "high";
  ioc.source = "Zorvik_CSFALCONAPIV1";
  ioc.tags = std::vector<std::string>{"a"};
  ioc.type = "sha256";
  ioc.value = "v";
  ioc.id = "abc";
  ioc.device_count = -3;
  ioc.expired = false;
  ioc.deleted = true;
  ioc.from_parent = false;
  ioc.created_on = "c1";
  ioc.created_by = "c2";
  // An empty text that was set is still written, so presence decides here and not length.
  ioc.modified_on = "";
  ioc.modified_by = "m2";
  ioc.instruction_feeder = "REVOKE";
  EXPECT_EQ(
      ToJson(ioc),
      R"({"action":"detect","applied_globally":false,"description":"d",)"
      R"("expiration":"2024-10-23T13:42:02.999Z","host_groups":[],"metadata":{"filename":"f.exe"},)"
      R"("mobile_action":"no_action","platforms":["windows","mac"],"severity":"high",)"
      R"("source":"Zorvik_CSFALCONAPIV1","tags":["a"],"type":"sha256","value":"v","id":"abc",)"
      R"("device_count":-3,"expired":false,"deleted":true,"from_parent":false,"created_on":"c1",)"
      R"("created_by":"c2","modified_on":"","modified_by":"m2","instructionFeeder":"REVOKE"})");
}

TEST(IocJsonWriterTest, EmptyMetadataIsAnEmptyObject) {
  IOCModel ioc;
  // Metadata that is set without a filename still yields its member, as {}; unset metadata yields
  // none.
  ioc.metadata = APIMetadataReqV1{};
  EXPECT_EQ(
      ToJson(ioc),
      R"({"action":"","applied_globally":null,"host_groups":null,"metadata":{},"platforms":null,)"
      R"("tags":null})");
}

TEST(IocJsonWriterTest, ExpirationKeepsItsOffset) {
  IOCModel ioc;
  DateTime t = Utc(1729690922, 123456789);
  // unix_seconds stays the UTC instant and the offset only shifts the printed clock: 13:42:02
  // minus 5:30 gives 08:12:02-05:30.
  t.offset_seconds = -(5 * 3600 + 30 * 60);
  ioc.expiration = t;
  EXPECT_NE(ToJson(ioc).find(R"("expiration":"2024-10-23T08:12:02.123-05:30")"), std::string::npos)
      << ToJson(ioc);
}

TEST(CreateRequestJsonWriterTest, CommentAndIndicators) {
  IocCreateRequest req;
  EXPECT_EQ(ToJson(req), R"({"indicators":null})");
  req.indicators = std::vector<IOCModel>{};
  EXPECT_EQ(ToJson(req), R"({"indicators":[]})");
  req.comment = "c<";
  IOCModel a;
  a.value = "1";
  IOCModel b;
  b.value = "2";
  req.indicators = std::vector<IOCModel>{a, b};
  EXPECT_EQ(
      ToJson(req),
      R"({"comment":"c\u003c","indicators":[)"
      R"({"action":"","applied_globally":null,"host_groups":null,"platforms":null,"tags":null,"value":"1"},)"
      R"({"action":"","applied_globally":null,"host_groups":null,"platforms":null,"tags":null,"value":"2"}]})");
}

TEST(ResourceJsonWriterTest, OwnMembersFirstAndShadowedOnesLeftOut) {
  Resource r;
  r.indicator.type = "ipv4";
  r.indicator.value = "1.2.3.4";
  // The indicator's id is hidden by the Resource's own id even though that one is empty and left
  // out, so no id appears at all. In the same way the outer deleted=false wins over the inner
  // true.
  r.indicator.id = "inner-id";
  r.indicator.deleted = true;
  r.indicator.created_on = "x";
  r.indicator.modified_by = "y";
  // Resource has no expired or device_count of its own, so these two come through from the
  // indicator.
  r.indicator.expired = true;
  r.indicator.device_count = 7;
  EXPECT_EQ(
      ToJson(r),
      R"({"deleted":false,"created_on":"0001-01-01T00:00:00Z","created_by":"",)"
      R"("modified_on":"0001-01-01T00:00:00Z","modified_by":"","action":"",)"
      R"("applied_globally":null,"host_groups":null,"platforms":null,"tags":null,"type":"ipv4",)"
      R"("value":"1.2.3.4","device_count":7,"expired":true})");
}

TEST(ResourceJsonWriterTest, StampsTrimTheirFraction) {
  Resource r;
  r.id = "id1";
  r.deleted = true;
  // Trailing zeros go, so 120000000 ns prints as .12, while a single nanosecond keeps all nine
  // digits; an expiration is cut to milliseconds instead.
  r.created_on = Utc(1700000000, 120000000);
  r.modified_on = Utc(1700000000, 1);
  r.modified_on.offset_seconds = 3600;
  r.created_by = "a";
  r.modified_by = "b";
  r.indicator.instruction_feeder = "x";
  EXPECT_EQ(ToJson(r),
            R"({"id":"id1","deleted":true,"created_on":"2023-11-14T22:13:20.12Z","created_by":"a",)"
            R"("modified_on":"2023-11-14T23:13:20.000000001+01:00","modified_by":"b","action":"",)"
            R"("applied_globally":null,"host_groups":null,"platforms":null,"tags":null,)"
            R"("instructionFeeder":"x"})");
}

TEST(JsonWriterTest, AppendsToExistingText) {
  std::string out = "prefix ";
  IOCModel ioc;
  AppendJson(out, ioc);
  // With a start position of 0, rfind can match only at the very beginning, so this checks that
  // the old text stays in front.
  EXPECT_EQ(out.rfind("prefix {\"action\"", 0), 0u);
}

}  // namespace
}  // namespace zf::crowdstrike
