// The rejects record and the refusal counts behind the rejects file.
#include "outcome/refusals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace zf::outcome {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RefusalRecordTest, FeedTextIsEscapedAsJson) {
  const Clock::TimePoint time = std::chrono::sys_days(std::chrono::year(2024) / 3 / 7) +
                                std::chrono::hours(8) + std::chrono::minutes(5) +
                                std::chrono::milliseconds(9500);
  // The bytes FF and FE are not valid UTF-8, and each one is replaced by U+FFFD, written as EF BF
  // BD in the expected value. The quotes, tab, backslash and line end must come back unchanged.
  const std::string value = "a \"quoted\"\tvalue\\ \xff\xfe end\n";
  const std::string record =
      RefusalRecord({0, value, "", kReasonUnreadableLine, kCounterInvalidLines, 17}, time);
  ASSERT_TRUE(record.ends_with("}\n"));
  // The first line end found has to be the final one, so the line end inside the value must have
  // been escaped.
  EXPECT_EQ(record.find('\n'), record.size() - 1) << "one line per record";
  // Parsing the record first makes the comparison independent of key order and spacing. The 9500
  // milliseconds are cut to 09 seconds.
  const json parsed = json::parse(record);
  EXPECT_EQ(parsed, json({{"time", "2024-03-07T08:05:09Z"},
                          {"phase", 0},
                          {"line", 17},
                          {"value", "a \"quoted\"\tvalue\\ \xEF\xBF\xBD\xEF\xBF\xBD end\n"},
                          {"type", ""},
                          {"reason", "unreadable feed line"},
                          {"counter", "feed_invalidLines"}}));

  // Without a line number the key is left out altogether and not written as null.
  const json row = json::parse(RefusalRecord(
      {3, "evil.example", "domain", "value is malformed", "add_errors", std::nullopt}, time));
  EXPECT_FALSE(row.contains("line"));
  EXPECT_EQ(row["phase"], 3);
}

TEST(RefusalsTest, CountsPerCounterAndAppendsToTheFile) {
  testing::TempDir dir;
  FakeClock clock;
  const std::string path = (dir.path() / "rejects.jsonl").string();
  {
    // The inner scope closes this stream, so its line is on disk before the rejects file is
    // opened.
    std::ofstream earlier(path);
    earlier << "{\"earlier\":true}\n";
  }
  Refusals refusals(clock);
  ASSERT_TRUE(refusals.OpenFile(path));
  refusals.Refuse({2, "a", "domain", kReasonOtherSource, "updates_otherSources", {}});
  refusals.Refuse({2, "b", "domain", kReasonOtherSource, "updates_otherSources", {}});
  refusals.Refuse({3, "c", "md5", kReasonTenantFull, "add_skippedLimit", {}});
  // Counting goes by the counter name, the fifth value of each refusal, and not by the reason or
  // the phase.
  EXPECT_EQ(refusals.Counts(), (std::map<std::string, std::int64_t, std::less<>>{
                                   {"add_skippedLimit", 1}, {"updates_otherSources", 2}}));
  // The file is read while still open for writing, so records must reach it as they are refused.
  // One earlier line and three refusals make the four line ends checked next.
  const std::string text = ReadAll(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_TRUE(text.starts_with("{\"earlier\":true}\n"));
  EXPECT_FALSE(refusals.WriteError());

  Refusals unopened(clock);
  // Opening does not create missing directories, so it returns an error here. The object stays
  // usable, and later refusals are counted only.
  auto opened = unopened.OpenFile((dir.path() / "missing" / "rejects.jsonl").string());
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error().message(), HasSubstr("could not open rejects file: "));
  unopened.Refuse({3, "c", "md5", kReasonTenantFull, "add_skippedLimit", {}});
  EXPECT_EQ(unopened.Counts().at("add_skippedLimit"), 1) << "counted even without a file";
}

}  // namespace
}  // namespace zf::outcome
