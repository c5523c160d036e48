// The pieces behind the summary, metrics and rejects files: the rejects record, the request
// tally's names, the exposition text and the atomic file replacement.
#include "app/outcome_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/fake_clock.h"
#include "support/subprocess.h"

namespace zf::app {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RefusalRecordTest, FeedTextIsEscapedAsJson) {
  const Clock::TimePoint time = std::chrono::sys_days(std::chrono::year(2024) / 3 / 7) +
                                std::chrono::hours(8) + std::chrono::minutes(5) +
                                std::chrono::milliseconds(9500);
  const std::string value = "a \"quoted\"\tvalue\\ \xff\xfe end\n";
  const std::string record = outcome::RefusalRecord(
      {0, value, "", outcome::kReasonUnreadableLine, outcome::kCounterInvalidLines, 17}, time);
  ASSERT_TRUE(record.ends_with("}\n"));
  EXPECT_EQ(record.find('\n'), record.size() - 1) << "one line per record";
  const json parsed = json::parse(record);
  EXPECT_EQ(parsed, json({{"time", "2024-03-07T08:05:09Z"},
                          {"phase", 0},
                          {"line", 17},
                          {"value", "a \"quoted\"\tvalue\\ \xEF\xBF\xBD\xEF\xBF\xBD end\n"},
                          {"type", ""},
                          {"reason", "unreadable feed line"},
                          {"counter", "feed_invalidLines"}}));

  const json row = json::parse(outcome::RefusalRecord(
      {3, "evil.example", "domain", "value is malformed", "add_errors", std::nullopt}, time));
  EXPECT_FALSE(row.contains("line"));
  EXPECT_EQ(row["phase"], 3);
}

TEST(RefusalsTest, CountsPerCounterAndAppendsToTheFile) {
  testing::TempDir dir;
  FakeClock clock;
  const std::string path = (dir.path() / "rejects.jsonl").string();
  {
    std::ofstream earlier(path);
    earlier << "{\"earlier\":true}\n";
  }
  outcome::Refusals refusals(clock);
  ASSERT_TRUE(refusals.OpenFile(path));
  refusals.Refuse({2, "a", "domain", outcome::kReasonOtherSource, "updates_otherSources", {}});
  refusals.Refuse({2, "b", "domain", outcome::kReasonOtherSource, "updates_otherSources", {}});
  refusals.Refuse({3, "c", "md5", outcome::kReasonTenantFull, "add_skippedLimit", {}});
  EXPECT_EQ(refusals.Counts(), (std::map<std::string, std::int64_t, std::less<>>{
                                   {"add_skippedLimit", 1}, {"updates_otherSources", 2}}));
  const std::string text = ReadAll(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_TRUE(text.starts_with("{\"earlier\":true}\n"));
  EXPECT_FALSE(refusals.WriteError());

  outcome::Refusals unopened(clock);
  auto opened = unopened.OpenFile((dir.path() / "missing" / "rejects.jsonl").string());
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error().message(), HasSubstr("could not open rejects file: "));
  unopened.Refuse({3, "c", "md5", outcome::kReasonTenantFull, "add_skippedLimit", {}});
  EXPECT_EQ(unopened.Counts().at("add_skippedLimit"), 1) << "counted even without a file";
}

TEST(RequestTallyTest, EndpointsAndStatusClasses) {
  struct Case {
    std::string method;
    std::string url;
    std::string endpoint;
  };
  const std::vector<Case> cases = {
      {"GET", "https://api.example/iocs/combined/indicator/v1?filter=a&limit=2",
       "GET /iocs/combined/indicator/v1"},
      {"", "http://127.0.0.1:9/feeds/download/full?targetFormat=CSFALCONAPI",
       "GET /feeds/download/full"},
      {"POST", "https://user:pw@host.example", "POST /"},
      {"DELETE", "https://host.example/x#frag", "DELETE /x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rest::EndpointName(c.method, c.url), c.endpoint) << c.url;
  }
  EXPECT_EQ(rest::StatusClass(0), "failed");
  EXPECT_EQ(rest::StatusClass(-1), "failed");
  EXPECT_EQ(rest::StatusClass(204), "2xx");
  EXPECT_EQ(rest::StatusClass(429), "4xx");
  EXPECT_EQ(rest::StatusClass(503), "5xx");
  EXPECT_EQ(rest::StatusClass(999), "other");

  rest::RequestTally tally;
  tally.Count("GET", "https://h/a?x=1", 429);
  tally.Count("GET", "https://h/a?x=2", 200);
  tally.Count("GET", "https://h/a", 429);
  tally.Count("POST", "https://h/a", 0);
  EXPECT_EQ(tally.TooManyRequests(), 2);
  const auto counts = tally.Counts();
  EXPECT_EQ(counts.at({"GET /a", "4xx"}), 2);
  EXPECT_EQ(counts.at({"GET /a", "2xx"}), 1);
  EXPECT_EQ(counts.at({"POST /a", "failed"}), 1);
}

TEST(OutcomeFilesTest, MetricsTextNamesAndLabelsAreValid) {
  FakeClock clock;
  outcome::RunRecord record(clock.Now());
  record.SetMode("run");
  record.BeginPhase(1, "expiry", clock.Now());
  clock.Sleep(std::chrono::milliseconds(1500));
  crowdstrike::Metric metrics;
  metrics.Add("add_success", std::int64_t{3});
  metrics.Add("odd name-with.dots", std::int64_t{1});
  metrics.Add("clientVersion", 1.3);
  metrics.Add("note", std::string("text is left out"));
  outcome::Refusals refusals(clock);
  refusals.Refuse({3, "v", "domain", "quote \" and backslash \\", "add_errors", {}});
  rest::RequestTally tally;
  tally.Count("GET", "https://h/path\"with\\odd", 200);
  const OutcomeFigures figures{record, metrics, refusals, tally, clock.Now(), 1};

  const std::string text = MetricsText(figures);
  EXPECT_THAT(text, HasSubstr("zorvik_feeder_add_success 3\n"));
  EXPECT_THAT(text, HasSubstr("zorvik_feeder_odd_name_with_dots 1\n"));
  EXPECT_THAT(text, HasSubstr("zorvik_feeder_clientVersion 1.3\n"));
  EXPECT_THAT(text, Not(HasSubstr("note")));
  EXPECT_THAT(text, HasSubstr("zorvik_feeder_last_run_success 0\n"));
  EXPECT_THAT(
      text, HasSubstr("zorvik_feeder_phase_duration_seconds{phase=\"1\",name=\"expiry\"} 1.500\n"));
  EXPECT_THAT(text, HasSubstr("zorvik_feeder_requests{endpoint=\"GET /path\\\"with\\\\odd\","
                              "class=\"2xx\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE zorvik_feeder_add_success gauge\n"));

  const json summary = json::parse(SummaryJson(figures));
  EXPECT_EQ(summary["exitCode"], 1);
  EXPECT_EQ(summary["counters"]["note"], "text is left out");
  EXPECT_EQ(summary["phases"][0]["durationSeconds"], 1.5);
  EXPECT_EQ(summary["phases"][0]["counters"], json::object());
  EXPECT_EQ(summary["refused"], json({{"add_errors", 1}}));
}

TEST(OutcomeFilesTest, WriteFileAtomicallyReplacesWholeOrNothing) {
  testing::TempDir dir;
  const auto path = dir.path() / "summary.json";
  ASSERT_TRUE(WriteFileAtomically(path.string(), "first"));
  ASSERT_TRUE(WriteFileAtomically(path.string(), "second"));
  EXPECT_EQ(ReadAll(path), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "no temporary file is left";

  const auto missing = dir.path() / "missing" / "summary.json";
  auto written = WriteFileAtomically(missing.string(), "x");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message(), HasSubstr("could not write " + missing.string()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace zf::app
