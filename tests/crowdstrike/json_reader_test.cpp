/*
 * Checks how JSON text turns into indicator records and into the answers for detail, upload and
 * delete calls. The record tests mostly go through two small helpers, one expecting success and
 * one returning the error text, while the answer tests call the readers directly. A recurring rule
 * is that a value of the wrong type fails the read with the first mismatch as its message, yet the
 * remaining members are still filled in. Readers that reuse storage, keep fewer fields or parse
 * inside the caller's buffer are held to the outcome of a plain read of the same text. The tests
 * share only the constant sample document, so they can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "crowdstrike/json.h"

namespace zf::crowdstrike {
namespace {

using ::testing::HasSubstr;

// The check is non-fatal: on a failed read the test is marked failed, but the record is still
// returned with whatever was filled in, so the caller's own comparisons run too. The error is only
// touched in the streamed message, which gtest evaluates on failure alone, so a successful status
// is never asked for its error.
IOCModel MustRead(std::string_view json) {
  IOCModel ioc;
  Status s = ReadJson(json, ioc);
  EXPECT_TRUE(s.has_value()) << json << " -> " << s.error().message();
  return ioc;
}

// An empty result means the read succeeded, which is why callers expecting some failure compare
// against "". The record is an output parameter rather than a local because several tests look at
// what was stored despite the error.
std::string ReadError(std::string_view json, IOCModel& ioc) {
  Status s = ReadJson(json, ioc);
  return s ? std::string() : s.error().message();
}

// The string members hold values that differ from each other, such as "c", "cb", "m" and "mb", so
// a value stored in a neighbouring field shows up as a mismatch.
TEST(IocJsonReaderTest, ReadsAFeedLine) {
  const IOCModel ioc = MustRead(
      R"({"action":"prevent","applied_globally":true,"description":"bad <thing>",)"
      R"("expiration":"2024-10-23T13:42:02.000Z","host_groups":["g1"],"metadata":{"filename":"x.exe"},)"
      R"("mobile_action":"block","platforms":["windows","linux"],"severity":"high",)"
      R"("source":"Zorvik_CSFALCONAPIV1","tags":["t1","t2"],"type":"sha256","value":"ABC",)"
      R"("id":"i","device_count":12,"expired":false,"deleted":true,"from_parent":false,)"
      R"("created_on":"c","created_by":"cb","modified_on":"m","modified_by":"mb","instructionFeeder":"REVOKE"})");
  EXPECT_EQ(ioc.action, "prevent");
  EXPECT_EQ(ioc.applied_globally, true);
  EXPECT_EQ(ioc.description, "bad <thing>");
  ASSERT_TRUE(ioc.expiration.has_value());
  // 2024-10-23 is day 20019 after the epoch, which gives 1729641600 seconds; 13:42:02 adds 49322,
  // making 1729690922.
  EXPECT_EQ(ioc.expiration->unix_seconds, 1729690922);
  EXPECT_EQ(ioc.host_groups, std::vector<std::string>{"g1"});
  ASSERT_TRUE(ioc.metadata.has_value());
  EXPECT_EQ(ioc.metadata->filename, "x.exe");
  EXPECT_EQ(ioc.mobile_action, "block");
  EXPECT_EQ(ioc.platforms, (std::vector<std::string>{"windows", "linux"}));
  EXPECT_EQ(ioc.severity, "high");
  EXPECT_EQ(ioc.source, "Zorvik_CSFALCONAPIV1");
  EXPECT_EQ(ioc.tags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(ioc.type, "sha256");
  EXPECT_EQ(ioc.value, "ABC");
  EXPECT_EQ(ioc.id, "i");
  EXPECT_EQ(ioc.device_count, 12);
  EXPECT_EQ(ioc.expired, false);
  EXPECT_EQ(ioc.deleted, true);
  EXPECT_EQ(ioc.from_parent, false);
  EXPECT_EQ(ioc.created_on, "c");
  EXPECT_EQ(ioc.created_by, "cb");
  EXPECT_EQ(ioc.modified_on, "m");
  EXPECT_EQ(ioc.modified_by, "mb");
  EXPECT_EQ(ioc.instruction_feeder, "REVOKE");
}

// Reading and writing back keeps absent, null, empty and present apart.
// One record read line after line gives, for every line, what a fresh record gives: nothing of
// an earlier, fuller line stays behind.
TEST(IocJsonReaderTest, ReadingIntoAReusedRecordEqualsAFreshRead) {
  // The order matters: the fullest line comes first, so the sparse lines after it have something
  // to clear. The later lines cover members that are left out, set to null, and given as an empty
  // list.
  const std::vector<std::string> lines = {
      R"({"action":"prevent","applied_globally":true,"description":"d","expiration":"2024-10-23T13:42:02.000Z",)"
      R"("host_groups":["g1"],"metadata":{"filename":"x.exe"},"mobile_action":"block",)"
      R"("platforms":["windows","linux"],"severity":"high","source":"s","tags":["t1","t2"],)"
      R"("type":"sha256","value":"ABC","id":"i","device_count":12,"expired":false,"deleted":true,)"
      R"("from_parent":false,"created_on":"c","created_by":"cb","modified_on":"m",)"
      R"("modified_by":"mb","instructionFeeder":"REVOKE"})",
      R"({"value":"v"})",
      R"({"platforms":[],"tags":["a"],"metadata":null,"value":"w"})",
      R"({"applied_globally":false,"expiration":null,"type":"domain"})",
  };
  // This record lives outside the loop and carries its contents from line to line, while the one
  // to compare with is built anew in each pass.
  IOCModel reused;
  for (const std::string& line : lines) {
    IOCModel fresh;
    ASSERT_TRUE(ReadJson(line, fresh)) << line;
    ASSERT_TRUE(ReadJsonReusing(line, reused)) << line;
    EXPECT_EQ(reused, fresh) << line;
  }
}

TEST(IocJsonReaderTest, RoundTripsKeepOptionalStates) {
  struct Case {
    std::string in;
    std::string out;
  };
  // In the expected texts action, applied_globally, host_groups, platforms and tags appear even
  // when unset, as "" or null. The other members appear only when they hold something:
  // "expired":false is written because it was given, while "deleted":null disappears. An empty
  // expiration is not the same as none: it reads as the epoch. Fractions are cut, not rounded, so
  // .987654 comes back as .987, and the +02:00 offset is kept. The escaped "<" is escaped again on
  // output, while the other characters come out as plain UTF-8.
  const Case cases[] = {
      {R"({"value":"v"})",
       R"({"action":"","applied_globally":null,"host_groups":null,"platforms":null,"tags":null,"value":"v"})"},
      {R"({"host_groups":null,"platforms":[],"tags":["a"]})",
       R"({"action":"","applied_globally":null,"host_groups":null,"platforms":[],"tags":["a"]})"},
      {R"({"expired":false})",
       R"({"action":"","applied_globally":null,"host_groups":null,"platforms":null,"tags":null,"expired":false})"},
      {R"({"applied_globally":false,"deleted":null})",
       R"({"action":"","applied_globally":false,"host_groups":null,"platforms":null,"tags":null})"},
      {R"({"expiration":""})",
       R"({"action":"","applied_globally":null,"expiration":"1970-01-01T00:00:00.000Z","host_groups":null,"platforms":null,"tags":null})"},
      {R"({"expiration":null})",
       R"({"action":"","applied_globally":null,"host_groups":null,"platforms":null,"tags":null})"},
      {R"({"expiration":"2024-10-23"})",
       R"({"action":"","applied_globally":null,"expiration":"2024-10-23T00:00:00.000Z","host_groups":null,"platforms":null,"tags":null})"},
      {R"({"expiration":"2024-10-23T13:42:02.987654+02:00"})",
       R"({"action":"","applied_globally":null,"expiration":"2024-10-23T13:42:02.987+02:00","host_groups":null,"platforms":null,"tags":null})"},
      {R"({"metadata":{}})",
       R"({"action":"","applied_globally":null,"host_groups":null,"metadata":{},"platforms":null,"tags":null})"},
      {R"({"metadata":null,"created_on":""})",
       R"({"action":"","applied_globally":null,"host_groups":null,"platforms":null,"tags":null,"created_on":""})"},
      {R"({"tags":["a",null,"b"]})",
       R"({"action":"","applied_globally":null,"host_groups":null,"platforms":null,"tags":["a","","b"]})"},
      {R"({"value":"\u003c\u00e9\ud83d\ude00"})",
       "{\"action\":\"\",\"applied_globally\":null,\"host_groups\":null,\"platforms\":null,"
       "\"tags\":null,\"value\":\"\\u003c\xC3\xA9\xF0\x9F\x98\x80\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToJson(MustRead(c.in)), c.out) << c.in;
  }
}

TEST(IocJsonReaderTest, MatchesKeysExactlyFirstThenWithoutCase) {
  // The keys differ from the member names only in case, and the record must still be filled.
  EXPECT_EQ(MustRead(R"({"VALUE":"a","Type":"md5","InstructionFeeder":"REVOKE"})").value, "a");
  EXPECT_EQ(MustRead(R"({"InstructionFEEDER":"REVOKE"})").instruction_feeder, "REVOKE");
  // U+017F LATIN SMALL LETTER LONG S folds onto "s".
  EXPECT_EQ(MustRead("{\"\xC5\xBF"
                     "ource\":\"src\"}")
                .source,
            "src");
  // Other non-ASCII letters never match an ASCII name.
  EXPECT_EQ(MustRead("{\"t\xC3\xBDpe\":\"x\"}").type, "");
  // Both keys miss the name by one character, one too long and one too short. They count as
  // unknown members, so the read succeeds and the value stays empty; matching on a prefix would
  // store "a" or "b" here.
  EXPECT_EQ(MustRead(R"({"value_":"a","valu":"b"})").value, "");
}

TEST(IocJsonReaderTest, LaterDuplicateMembersWin) {
  // Position in the document decides, not spelling. Here the exact name comes first and loses to
  // the upper-case one; in the next line the order is swapped and the exact name wins because it
  // is last.
  EXPECT_EQ(MustRead(R"({"value":"a","VALUE":"b"})").value, "b");
  EXPECT_EQ(MustRead(R"({"VALUE":"b","value":"a"})").value, "a");
  // Null leaves a plain field alone but clears an optional one.
  const IOCModel ioc = MustRead(
      R"({"value":"a","value":null,"tags":["x"],"tags":null,"expired":true,"expired":null})");
  EXPECT_EQ(ioc.value, "a");
  EXPECT_FALSE(ioc.tags.has_value());
  EXPECT_FALSE(ioc.expired.has_value());
  // A repeated object is merged into the one read before.
  EXPECT_EQ(MustRead(R"({"metadata":{"filename":"f"},"metadata":{}})").metadata->filename, "f");
}

TEST(IocJsonReaderTest, IgnoresUnknownMembers) {
  // Skipping has to step over whole nested values. The inner object and arrays stand before and
  // after the wanted member, so losing count of the brackets would lose "value" or fail the read.
  const IOCModel ioc =
      MustRead(R"({"extra":{"a":[1,2,{"b":null}]},"value":"v","more":[true,false],"n":1e300})");
  EXPECT_EQ(ioc.value, "v");
}

TEST(IocJsonReaderTest, WrongTypeFailsButTheRestIsRead) {
  struct Case {
    std::string in;
    std::string error;
  };
  // The value member stands after the bad one in the first case and before it in the others, so a
  // mismatch must neither stop the read nor undo what was stored. The texts vary with the target:
  // a fractional number for an integer field is quoted ("number 1.5"), a bad list is reported
  // against []string, but a bad element inside a list against string. For a nested member the
  // innermost struct is named first and then the path, as in APIMetadataReqV1.metadata.filename.
  const Case cases[] = {
      {R"({"tags":"a","value":"v"})",
       "json: cannot unmarshal string into Go struct field IOCModel.tags of type []string"},
      {R"({"value":"v","action":1})",
       "json: cannot unmarshal number into Go struct field IOCModel.action of type string"},
      {R"({"value":"v","applied_globally":"yes"})",
       "json: cannot unmarshal string into Go struct field IOCModel.applied_globally of type bool"},
      {R"({"value":"v","device_count":1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field IOCModel.device_count of type "
       "int64"},
      {R"({"value":"v","platforms":{}})",
       "json: cannot unmarshal object into Go struct field IOCModel.platforms of type []string"},
      {R"({"value":"v","metadata":[]})",
       "json: cannot unmarshal array into Go struct field IOCModel.metadata of type "
       "crowdstrike.APIMetadataReqV1"},
      {R"({"value":"v","metadata":{"filename":true}})",
       "json: cannot unmarshal bool into Go struct field APIMetadataReqV1.metadata.filename of "
       "type string"},
      {R"({"value":"v","tags":["a",2]})",
       "json: cannot unmarshal number into Go struct field IOCModel.tags of type string"},
  };
  for (const Case& c : cases) {
    IOCModel ioc;
    EXPECT_EQ(ReadError(c.in, ioc), c.error) << c.in;
    EXPECT_EQ(ioc.value, "v") << c.in;
  }
  // The first mismatch is the one reported; the field keeps its state.
  IOCModel ioc;
  // Two members are wrong here, and the message must name tags, which comes first. Reading goes on
  // past both, so the type behind them is still stored.
  EXPECT_THAT(ReadError(R"({"tags":"a","action":false,"type":"md5"})", ioc),
              HasSubstr("IOCModel.tags"));
  EXPECT_FALSE(ioc.tags.has_value());
  EXPECT_EQ(ioc.type, "md5");
  IOCModel list;
  // A bad element leaves an empty string in its place instead of being dropped, so the elements
  // behind it keep their positions: "c" stays third.
  EXPECT_NE(ReadError(R"({"tags":["a",2,"c"]})", list), "");
  EXPECT_EQ(list.tags, (std::vector<std::string>{"a", "", "c"}));
}

TEST(IocJsonReaderTest, BadExpirationFailsTheRecord) {
  IOCModel ioc;
  // Unlike a member of the wrong JSON type, this value is a proper string whose content cannot be
  // parsed, so the message comes from the time parser and quotes the date-only layout.
  EXPECT_EQ(ReadError(R"({"value":"v","expiration":"soon"})", ioc),
            R"(parsing time "soon" as "2006-01-02": cannot parse "soon" as "2006")");
  IOCModel number;
  EXPECT_NE(ReadError(R"({"expiration":17})", number), "");
}

TEST(IocJsonReaderTest, RejectsWhatIsNotOneJsonObject) {
  // The inputs fall into a few groups: nothing but blanks, text that ends too early, something
  // left over after a complete object, complete values that are not objects, and broken syntax
  // such as single quotes, a raw control byte inside a string or a trailing comma.
  const std::string bad[] = {
      "",          "   ", "{",       R"({"value":"v"} x)", "{}{}",        "[1]",
      R"("text")", "1",   "{'a':1}", "{\"a\":\"\x01\"}",   R"({"a":1,})", "nul"};
  for (const std::string& json : bad) {
    IOCModel ioc;
    EXPECT_NE(ReadError(json, ioc), "") << json;
  }
  IOCModel ioc;
  // Empty input is a syntax error, while "[1]" is well-formed JSON of the wrong kind and is
  // reported as a type mismatch for the whole record.
  EXPECT_EQ(ReadError("", ioc), "unexpected end of JSON input");
  EXPECT_EQ(ReadError("[1]", ioc),
            "json: cannot unmarshal array into Go value of type crowdstrike.IOCModel");
}

// A top-level null counts as a successful read that stores nothing, so a value set beforehand
// survives. A caller cannot tell from the status that no object was there.
TEST(IocJsonReaderTest, NullDocumentReadsAsNothing) {
  IOCModel ioc;
  ioc.value = "kept";
  EXPECT_TRUE(ReadJson(" null ", ioc).has_value());
  EXPECT_EQ(ioc.value, "kept");
}

TEST(IocJsonReaderTest, InvalidUtf8InStringsBecomesReplacementCharacters) {
  // Each bad byte becomes one U+FFFD. The \xC3 announces a second byte, but the closing quote
  // follows; the quote must still end the string and not be taken as part of the character. The
  // literals are split because a hex escape would otherwise take in the "b" after it.
  EXPECT_EQ(MustRead("{\"value\":\"a\xFF"
                     "b\xC3\"}")
                .value,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(IocJsonReaderTest, ToleratesWhatOnlyTheTypedFieldsCouldRefuse) {
  // Both numbers are out of range for the usual numeric types, but they belong to unknown members,
  // so their size must not matter as long as they are written as JSON numbers.
  EXPECT_EQ(MustRead(R"({"x":123456789012345678901234567890,"y":-1e400,"value":"v"})").value, "v");
  // The two surrogates are separated by "b" and so do not form a pair; each turns into its own
  // U+FFFD.
  EXPECT_EQ(MustRead(R"({"value":"a\ud800b\udc00"})").value,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // A proper pair joins into a single four-byte character. The lone half in the tag forces a
  // repair in the same document, which must leave the good pair as it is.
  EXPECT_EQ(MustRead(R"({"value":"\ud83d\ude00","tags":["\ud83d"]})").value, "\xF0\x9F\x98\x80");
  IOCModel ioc;
  // This number has 21 digits, while the largest int64 has 19. Because the field is known and
  // typed, the same kind of number that passes in an unknown member is an error here.
  EXPECT_THAT(ReadError(R"({"device_count":123456789012345678901,"value":"v"})", ioc),
              HasSubstr("cannot unmarshal number"));
  EXPECT_EQ(ioc.value, "v");
  IOCModel huge;
  EXPECT_NE(ReadError(R"({"device_count":1e400})", huge), "");
  IOCModel broken;
  // Tolerance for a lone surrogate must not hide a real syntax error later in the text: "-"
  // without digits is not a number, so the read fails.
  EXPECT_NE(ReadError(R"({"value":"\ud800", "x":-})", broken), "");
}

TEST(IocJsonReaderTest, ReadsFromAViewIntoALargerBuffer) {
  const std::string buffer = R"(xx{"value":"v"}{"value":"w")";
  // The first object is 13 bytes long and starts at offset 2. Directly behind the view comes
  // another object instead of a terminator, so a reader that ran past the end of the view would
  // meet "{" and see trailing content.
  EXPECT_EQ(MustRead(std::string_view(buffer).substr(2, 13)).value, "v");
}

// Each thread uses its own records, and every value carries the thread and pass number, for
// example "v2-17". If parser state were mixed up between threads, a read would fail or return a
// value that belongs to another one, and both count as failures.
TEST(IocJsonReaderTest, ThreadsReadAtTheSameTime) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while threads are
    // running. The counter is captured by reference, which holds because the threads are joined
    // before it goes out of scope.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        const std::string value = "v" + std::to_string(t) + "-" + std::to_string(i);
        IOCModel ioc;
        if (!ReadJson(R"({"value":")" + value + R"(","tags":["a","b"]})", ioc) ||
            ioc.value != value) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// The first resource is nearly full and the second sparse, with a null created_on. Later tests
// rely on this: it must hold exactly two resources, and each of the quoted names meta, errors and
// resources must occur in it, as they are replaced by search.
constexpr std::string_view kDetail = R"({
  "meta": {"query_time": 0.25, "pagination": {"limit": 100, "total": 250, "after": "cur", "offset": 3,
           "next_page": "np"}, "powered_by": "ioc", "trace_id": "t"},
  "errors": [{"code": 404, "message": "Resource Not Found"}],
  "resources": [
    {"id": "r1", "deleted": false, "created_on": "2024-01-02T03:04:05.5Z", "created_by": "u",
     "modified_on": "2024-01-02T03:04:05+02:00", "modified_by": "m", "type": "domain",
     "value": "a.example", "tags": ["Zorvik_CSFALCONAPIV1"], "device_count": 4, "source": "s"},
    {"id": "r2", "value": "b.example", "created_on": null}
  ]
})";

TEST(IocDetailJsonReaderTest, ReadsLowerCaseDocumentMembers) {
  IocDetail detail;
  ASSERT_TRUE(ReadJson(kDetail, detail).has_value());
  EXPECT_EQ(detail.meta.query_time, 0.25);
  EXPECT_EQ(detail.meta.pagination.limit, 100);
  EXPECT_EQ(detail.meta.pagination.total, 250);
  EXPECT_EQ(detail.meta.pagination.after, "cur");
  EXPECT_EQ(detail.meta.pagination.offset, 3);
  EXPECT_EQ(detail.meta.pagination.next_page, "np");
  EXPECT_EQ(detail.meta.powered_by, "ioc");
  EXPECT_EQ(detail.meta.trace_id, "t");
  ASSERT_EQ(detail.errors.size(), 1u);
  EXPECT_EQ(detail.errors[0].code, 404);
  EXPECT_EQ(detail.errors[0].message, "Resource Not Found");
  ASSERT_EQ(detail.resources.size(), 2u);
  const Resource& r = detail.resources[0];
  EXPECT_EQ(r.id, "r1");
  // The resource and the indicator inside it both have an id and a created_by. The JSON members go
  // to the outer ones, and those of the indicator must stay unset.
  EXPECT_EQ(r.indicator.id, "");
  EXPECT_EQ(FormatRfc3339(r.created_on), "2024-01-02T03:04:05.5Z");
  EXPECT_EQ(FormatRfc3339(r.modified_on), "2024-01-02T03:04:05+02:00");
  EXPECT_EQ(r.created_by, "u");
  EXPECT_FALSE(r.indicator.created_by.has_value());
  EXPECT_EQ(r.indicator.value, "a.example");
  EXPECT_EQ(r.indicator.device_count, 4);
  EXPECT_EQ(r.indicator.tags, std::vector<std::string>{"Zorvik_CSFALCONAPIV1"});
  // Null for a time stamp is accepted and leaves the zero time, the same as leaving the member
  // out.
  EXPECT_TRUE(detail.resources[1].created_on.IsZero());

  std::string upper(kDetail);
  // The quotes are part of the search text so that only whole names match. Each replacement has
  // the length of what it replaces, and the rest of the document stays the same, so both spellings
  // must give the same result.
  for (auto [from, to] : {std::pair{"\"meta\"", "\"Meta\""},
                          {"\"errors\"", "\"Errors\""},
                          {"\"resources\"", "\"Resources\""}}) {
    upper.replace(upper.find(from), std::string_view(from).size(), to);
  }
  IocDetail same;
  ASSERT_TRUE(ReadJson(upper, same).has_value());
  EXPECT_EQ(ToJson(same.resources[0]), ToJson(r));
  EXPECT_EQ(same.meta.pagination.total, 250);
}

TEST(IocDetailJsonReaderTest, ResourceWritesBackItsOwnMembers) {
  IocDetail detail;
  ASSERT_TRUE(ReadJson(
      R"({"resources":[{"id":"r1","value":"v","created_on":"2024-01-02T03:04:05Z"}]})", detail));
  // The resource's own members come first and are written even when unset: an unset time stamp
  // appears as year 1 and an unset name as "". The id is written once, from the resource and not
  // from the indicator inside it.
  EXPECT_EQ(
      ToJson(detail.resources[0]),
      R"({"id":"r1","deleted":false,"created_on":"2024-01-02T03:04:05Z","created_by":"",)"
      R"("modified_on":"0001-01-01T00:00:00Z","modified_by":"","action":"","applied_globally":null,)"
      R"("host_groups":null,"platforms":null,"tags":null,"value":"v"})");
}

TEST(IocDetailJsonReaderTest, MismatchInsideAResourceNamesItsPath) {
  IocDetail detail;
  Status s = ReadJson(R"({"resources":[{"value":"a","tags":"x"},{"value":"b"}]})", detail);
  ASSERT_FALSE(s.has_value());
  // The path uses the declared name Resources although the input says "resources", and it gives no
  // index, so the message does not tell which of the two resources was wrong.
  EXPECT_EQ(s.error().message(),
            "json: cannot unmarshal string into Go struct field Resource.Resources.tags of type "
            "[]string");
  ASSERT_EQ(detail.resources.size(), 2u);
  EXPECT_EQ(detail.resources[1].indicator.value, "b");
}

TEST(IocDetailJsonReaderTest, BadStampFailsTheRead) {
  IocDetail detail;
  // A date without a time is refused here, whereas the expiration of an indicator accepts one. A
  // number gets the time type's own message instead of the usual "cannot unmarshal" text.
  EXPECT_FALSE(ReadJson(R"({"resources":[{"created_on":"2024-01-02"}]})", detail).has_value());
  Status s = ReadJson(R"({"resources":[{"created_on":5}]})", detail);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "Time.UnmarshalJSON: input is not a JSON string");
}

TEST(UploadResponseJsonReaderTest, ReadsRowsAndErrors) {
  IndicateUploadResponse resp;
  ASSERT_TRUE(
      ReadJson(R"({"Meta":{"query_time":1},"Errors":[{"code":400,"message":"Limit of 1 million"}],)"
               R"("Resources":[{"row":1,"value":"v","type":"md5","message_type":"error",)"
               R"("field_name":"value","message":"Warning: Duplicate type","id":"i",)"
               R"("metadata":{"signed":true,"av_hits":3},"platforms":["mac"],"expired":false},)"
               R"({"row":2,"message":""}]})",
               resp));
  EXPECT_EQ(resp.meta.query_time, 1.0);
  ASSERT_EQ(resp.errors.size(), 1u);
  EXPECT_EQ(resp.errors[0].message, "Limit of 1 million");
  ASSERT_EQ(resp.resources.size(), 2u);
  const IndicateUploadResource& row = resp.resources[0];
  EXPECT_EQ(row.row, 1);
  EXPECT_EQ(row.value, "v");
  EXPECT_EQ(row.message, "Warning: Duplicate type");
  EXPECT_EQ(row.id, "i");
  ASSERT_TRUE(row.metadata.has_value());
  EXPECT_EQ(row.metadata->signed_, true);
  EXPECT_EQ(row.metadata->av_hits, 3);
  EXPECT_EQ(row.platforms, std::vector<std::string>{"mac"});
  EXPECT_EQ(row.expired, false);
  EXPECT_FALSE(row.source.has_value());
  EXPECT_EQ(resp.resources[1].row, 2);
}

// The row reader the writes use keeps only value and message; it must accept and refuse exactly
// what the full reader does, with the same text, and see the same rows.
TEST(UploadRowsJsonReaderTest, AgreesWithTheFullReader) {
  // The first document is valid and mixes in a null row and keys in other cases. Many of the
  // others put a wrong type into a member the short reader does not keep, such as id, platforms,
  // expired or metadata. It therefore has to check the types of members it throws away, or it
  // would accept what the full reader refuses.
  const std::string_view cases[] = {
      R"({"meta":{"query_time":1},"errors":[{"code":400,"message":"Limit of 1 million"}],)"
      R"("resources":[{"row":1,"value":"v","type":"md5","message_type":"error",)"
      R"("field_name":"value","message":"Warning: Duplicate type","id":"i","source":"s",)"
      R"("severity":"high","mobile_action":"","action":"detect",)"
      R"("metadata":{"signed":true,"av_hits":3},"platforms":["mac",null],"expiration":"x",)"
      R"("expired":false,"deleted":null,"applied_globally":true,"from_parent":false,)"
      R"("created_on":"c","created_by":"cb","modified_on":"m","modified_by":"mb"},)"
      R"({"row":2,"message":"","value":null},null,{"VALUE":"upper","Message":"m2"}]})",
      R"({"resources":null})",
      R"({"resources":"no"})",
      R"({"resources":[5,{"value":"after"}]})",
      R"({"resources":[{"row":"1","value":"a"}]})",
      R"({"resources":[{"row":1.5,"value":"a"}]})",
      R"({"resources":[{"value":7,"message":"m"}]})",
      R"({"resources":[{"value":"a","message":["m"]}]})",
      R"({"resources":[{"value":"a","id":1}]})",
      R"({"resources":[{"value":"a","platforms":"mac"}]})",
      R"({"resources":[{"value":"a","platforms":[1]}]})",
      R"({"resources":[{"value":"a","expired":"no"}]})",
      R"({"resources":[{"value":"a","metadata":{"signed":1}}]})",
      R"({"resources":[{"value":"a","metadata":{"av_hits":"3"}}]})",
      R"({"resources":[{"value":"a","metadata":[]}]})",
      R"({"resources":[{"value":"a","modified_by":{}}]})",
      R"({"meta":{"pagination":{"limit":"x"}},"resources":[{"value":"a"}]})",
      R"({"errors":[{"code":"x"}],"resources":[{"value":"a"}]})",
      R"([])",
      R"(null)",
      R"({"resources":[)",
      "",
  };
  for (std::string_view json : cases) {
    SCOPED_TRACE(json);
    IndicateUploadResponse full;
    const Status full_status = ReadJson(json, full);
    UploadRows rows;
    const Status rows_status = ReadJson(json, rows);
    // This must be fatal: the texts are compared below on the strength of one status, and asking a
    // successful one for its error would be invalid.
    ASSERT_EQ(rows_status.has_value(), full_status.has_value());
    if (!full_status) {
      EXPECT_EQ(rows_status.error().message(), full_status.error().message());
    }
    // The rows are compared after failed reads as well, so both readers must agree on what they
    // keep around a bad row, not just on the message. Equal sizes also keep the loop's indexing in
    // bounds.
    ASSERT_EQ(rows.rows.size(), full.resources.size());
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
      EXPECT_EQ(rows.rows[i].value, full.resources[i].value);
      EXPECT_EQ(rows.rows[i].message, full.resources[i].message);
    }
    ASSERT_EQ(rows.errors.size(), full.errors.size());
    for (std::size_t i = 0; i < rows.errors.size(); ++i) {
      EXPECT_EQ(rows.errors[i].message, full.errors[i].message);
    }
  }
}

TEST(UploadRowsJsonReaderTest, RowsOutliveLaterReadsOnTheSameThread) {
  UploadRows first;
  ASSERT_TRUE(ReadJson(R"({"resources":[{"value":"first","message":"m1"}]})", first));
  UploadRows second;
  ASSERT_TRUE(ReadJson(R"({"resources":[{"value":"second","message":"m2"}]})", second));
  // A read into a different type comes last, so text held by the earlier rows must survive not
  // only another read of rows but also reuse of whatever the readers share on this thread.
  IOCModel ioc;
  ASSERT_TRUE(ReadJson(R"({"value":"third"})", ioc));
  EXPECT_EQ(first.rows.at(0).value, "first");
  EXPECT_EQ(first.rows.at(0).message, "m1");
  EXPECT_EQ(second.rows.at(0).value, "second");
}

// A page read into the storage of an earlier one must equal the same page read fresh: nothing
// of the earlier page may show through, whatever the new one leaves out.
TEST(PageJsonReaderTest, ReusedPageEqualsAFreshRead) {
  const std::string full_page = std::string(kDetail);
  // Against the two resources read first, these pages grow the list to three, shrink it to one,
  // empty it, or leave it out altogether. Members missing from the new page are the risky ones,
  // since nothing in the text would overwrite them.
  const std::string_view later_pages[] = {
      R"({"resources":[{"id":"x"},{"value":"only-value"},{}]})",
      R"({"meta":{"pagination":{"total":3}},"resources":[{"id":"y","tags":null}]})",
      R"({"resources":[]})",
      R"({"errors":[{"code":500,"message":"boom"}]})",
      R"({})",
  };
  for (std::string_view later : later_pages) {
    SCOPED_TRACE(later);
    IocDetail reused;
    // This first read only fills the storage; the size check makes sure there really are old
    // resources that could show through.
    ASSERT_TRUE(ReadPage(full_page, reused).has_value());
    ASSERT_EQ(reused.resources.size(), 2u);
    ASSERT_TRUE(ReadPage(later, reused).has_value());
    IocDetail fresh;
    ASSERT_TRUE(ReadJson(later, fresh).has_value());
    ASSERT_EQ(reused.resources.size(), fresh.resources.size());
    for (std::size_t i = 0; i < fresh.resources.size(); ++i) {
      EXPECT_EQ(reused.resources[i], fresh.resources[i]) << i;
    }
    EXPECT_EQ(reused.meta.pagination.total, fresh.meta.pagination.total);
    EXPECT_EQ(reused.meta.pagination.after, fresh.meta.pagination.after);
    EXPECT_EQ(reused.meta.trace_id, fresh.meta.trace_id);
    EXPECT_EQ(reused.errors.size(), fresh.errors.size());
  }
}

TEST(PageJsonReaderTest, EveryResourceMemberIsReset) {
  // A resource with every member set, read first; then an empty resource into its storage.
  const std::string_view every_member =
      R"({"resources":[{"id":"r","deleted":true,"created_on":"2024-01-02T03:04:05Z",)"
      R"("created_by":"cb","modified_on":"2024-01-02T03:04:05Z","modified_by":"mb",)"
      R"("action":"a","applied_globally":true,"description":"d",)"
      R"("expiration":"2024-10-23T13:42:02.000Z","host_groups":["g"],)"
      R"("metadata":{"filename":"f"},"mobile_action":"m","platforms":["p"],"severity":"s",)"
      R"("source":"src","tags":["t"],"type":"t","value":"v","device_count":3,"expired":true,)"
      R"("from_parent":true,"instructionFeeder":"REVOKE"}]})";
  IocDetail page;
  ASSERT_TRUE(ReadPage(every_member, page).has_value());
  ASSERT_TRUE(ReadPage(R"({"resources":[{}]})", page).has_value());
  ASSERT_EQ(page.resources.size(), 1u);
  // Comparing with a default resource means a leftover, such as the device_count of 3 or the "cb"
  // in created_by, makes the two differ without each member being listed here.
  EXPECT_EQ(page.resources[0], Resource{});
}

// An answer in a string with room past its end is parsed where it lies. Whatever the spare
// room holds, the outcome must be that of the copied text: the bytes after the end are never
// part of the document.
TEST(PageJsonReaderTest, AnswerParsedInItsOwnBufferReadsAsACopyWould) {
  // The text is full of brackets, an open quote and a broken escape, so a parser that looked
  // beyond the end would meet structure or errors that are not in the answer.
  const std::string_view garbage = R"(,"more":[{"id":"slack"}]}]} "unterminated \u12 {[)";
  const std::string_view answers[] = {
      kDetail,
      R"({"resources":[{"id":"x","value":"v"}]})",
      R"({"resources":[{"id":"x"})",               // cut short: the slack must not finish it
      R"({"resources":[{"value":"bad\ud800"}]})",  // repaired by the full reader
      R"({"resources":5})",
      "",
  };
  for (std::string_view answer : answers) {
    SCOPED_TRACE(answer);
    // The string is built long and then shortened, which keeps its capacity. The 80 extra
    // characters alone give more than the 64 spare bytes checked below, even for the empty answer.
    // After shortening, the first spare byte is the string's terminating zero; the rest of the
    // filler lies behind it.
    std::string body = std::string(answer) + std::string(garbage) + std::string(80, '{');
    body.resize(answer.size());  // keeps the capacity and the bytes after the end
    ASSERT_GE(body.capacity() - body.size(), 64u);

    IocDetail in_place;
    IocDetail copied;
    // The two calls differ only in passing the string itself or a view of it. The same body goes
    // through four reads in a row, so reading it in place must leave it fit to be read again with
    // the same outcome.
    const Status a = ReadPage(body, in_place);
    const Status b = ReadPage(std::string_view(body), copied);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!b) {
      EXPECT_EQ(a.error().message(), b.error().message());
    }
    EXPECT_EQ(in_place.resources, copied.resources);
    EXPECT_EQ(in_place.meta.pagination.after, copied.meta.pagination.after);

    UploadRows rows_in_place;
    UploadRows rows_copied;
    const Status c = ReadJson(body, rows_in_place);
    const Status d = ReadJson(std::string_view(body), rows_copied);
    ASSERT_EQ(c.has_value(), d.has_value());
    if (!d) {
      EXPECT_EQ(c.error().message(), d.error().message());
    }
    ASSERT_EQ(rows_in_place.rows.size(), rows_copied.rows.size());
    for (std::size_t i = 0; i < rows_copied.rows.size(); ++i) {
      EXPECT_EQ(rows_in_place.rows[i].value, rows_copied.rows[i].value);
    }
  }
}

TEST(DeleteResponseJsonReaderTest, ReadsDeletedIds) {
  IndicateUDeleteResponse resp;
  // Null for errors is accepted and gives an empty list. Resources here are plain id strings, not
  // objects as in the other answers.
  ASSERT_TRUE(ReadJson(R"({"meta":{},"errors":null,"resources":["a","b"]})", resp));
  EXPECT_EQ(resp.resources, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(resp.errors.empty());
  IndicateUDeleteResponse bad;
  EXPECT_FALSE(ReadJson(R"({"resources":"a"})", bad).has_value());
}

// Each answer document names the member and the type a value of the wrong JSON type met,
// whichever reader reads it.
TEST(AnswerJsonReaderTest, WrongTypesNameTheirMemberAndType) {
  struct Case {
    std::string in;
    std::string error;
  };
  // The text names the innermost struct first and then the path from the top of the document. A
  // bad offset, for instance, gives Pagination, then Meta.pagination.offset. Top-level names
  // appear as declared, with a capital, although the input uses lower case.
  const Case detail_cases[] = {
      {R"({"resources":5})",
       "json: cannot unmarshal number into Go struct field IocDetail.Resources of type "
       "[]crowdstrike.Resource"},
      {R"({"errors":{}})",
       "json: cannot unmarshal object into Go struct field IocDetail.Errors of type "
       "[]crowdstrike.ResponseErrors"},
      {R"({"errors":[{"code":"x"}]})",
       "json: cannot unmarshal string into Go struct field ResponseErrors.Errors.code of type "
       "int64"},
      {R"({"meta":[]})",
       "json: cannot unmarshal array into Go struct field IocDetail.Meta of type "
       "crowdstrike.Meta"},
      {R"({"meta":{"pagination":{"offset":"1"}}})",
       "json: cannot unmarshal string into Go struct field Pagination.Meta.pagination.offset of "
       "type int64"},
      {R"({"meta":{"query_time":"1"}})",
       "json: cannot unmarshal string into Go struct field Meta.Meta.query_time of type float64"},
  };
  for (const Case& c : detail_cases) {
    IocDetail detail;
    Status s = ReadJson(c.in, detail);
    ASSERT_FALSE(s.has_value()) << c.in;
    EXPECT_EQ(s.error().message(), c.error) << c.in;
    // A separate, empty answer is used for the page reader, so nothing left by the first read can
    // influence its result.
    IocDetail page;
    s = ReadPage(c.in, page);
    ASSERT_FALSE(s.has_value()) << c.in;
    EXPECT_EQ(s.error().message(), c.error) << c.in;
  }
  const Case upload_cases[] = {
      {R"({"resources":{}})",
       "json: cannot unmarshal object into Go struct field IndicateUploadResponse.Resources of "
       "type []crowdstrike.IndicateUploadResource"},
      {R"({"resources":[{"metadata":{"av_hits":"1"}}]})",
       "json: cannot unmarshal string into Go struct field "
       "IndicateUploadResourceMetadata.Resources.metadata.av_hits of type int64"},
      {R"({"errors":"x"})",
       "json: cannot unmarshal string into Go struct field IndicateUploadResponse.Errors of "
       "type []crowdstrike.ResponseErrors"},
  };
  for (const Case& c : upload_cases) {
    IndicateUploadResponse full;
    Status s = ReadJson(c.in, full);
    ASSERT_FALSE(s.has_value()) << c.in;
    EXPECT_EQ(s.error().message(), c.error) << c.in;
    // The short reader fills a different type, yet its messages must still name
    // IndicateUploadResponse and the types inside it, so that callers see the same text whichever
    // of the two they use.
    UploadRows rows;
    s = ReadJson(c.in, rows);
    ASSERT_FALSE(s.has_value()) << c.in;
    EXPECT_EQ(s.error().message(), c.error) << c.in;
  }
  IndicateUDeleteResponse deleted;
  Status s = ReadJson(R"({"resources":"a"})", deleted);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(),
            "json: cannot unmarshal string into Go struct field IndicateUDeleteResponse.Resources "
            "of type []string");
}

}  // namespace
}  // namespace zf::crowdstrike
