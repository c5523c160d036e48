// The pieces behind the summary and metrics files: the exposition text, the summary document and
// the atomic file replacement. The rejects record is tested with outcome/, the request tally's
// names with rest_client/.
#include "app/outcome_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/fake_clock.h"
#include "support/subprocess.h"

namespace zf::app {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, with no error.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds one set of figures with awkward names and checks both renderings of it, the exposition
// text and the JSON summary.
TEST(OutcomeFilesTest, MetricsTextNamesAndLabelsAreValid) {
  FakeClock clock;
  outcome::RunRecord record(clock.Now());
  record.SetMode("run");
  record.BeginPhase(1, "expiry", clock.Now());
  // The fake clock moves on at once, without real waiting. The phase is still open when the
  // figures are taken, so its duration runs to their time: 1500 ms, shown as 1.500 and 1.5.
  clock.Sleep(std::chrono::milliseconds(1500));
  crowdstrike::Metric metrics;
  metrics.Add("add_success", std::int64_t{3});
  // The space, the hyphen and the dot must each become an underscore in the exposition name.
  metrics.Add("odd name-with.dots", std::int64_t{1});
  metrics.Add("clientVersion", 1.3);
  // A sample needs a number, so this one is expected in the summary's counters alone.
  metrics.Add("note", std::string("text is left out"));
  outcome::Refusals refusals(clock);
  refusals.Refuse({3, "v", "domain", "quote \" and backslash \\", "add_errors", {}});
  rest::RequestTally tally;
  // The expected endpoint label keeps the method and path without scheme or host, and escapes the
  // quote and the backslash. Status 200 is counted in class "2xx".
  tally.Count("GET", "https://h/path\"with\\odd", 200);
  // The final 1 is the exit code; it gives "exitCode" 1 in the summary and 0 for last_run_success.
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
  // The counters went into `metrics` and none into the record, so the phase has an empty object
  // here, not null.
  EXPECT_EQ(summary["phases"][0]["counters"], json::object());
  EXPECT_EQ(summary["refused"], json({{"add_errors", 1}}));
}

TEST(OutcomeFilesTest, WriteFileAtomicallyReplacesWholeOrNothing) {
  testing::TempDir dir;
  const auto path = dir.path() / "summary.json";
  ASSERT_TRUE(WriteFileAtomically(path.string(), "first"));
  // The second write meets an existing file and must replace it, not fail or append.
  ASSERT_TRUE(WriteFileAtomically(path.string(), "second"));
  EXPECT_EQ(ReadAll(path), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "no temporary file is left";

  // With no parent directory the write must fail, name the target path in its error and leave the
  // directory uncreated.
  const auto missing = dir.path() / "missing" / "summary.json";
  auto written = WriteFileAtomically(missing.string(), "x");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message(), HasSubstr("could not write " + missing.string()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace zf::app
