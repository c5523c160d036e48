// The files a run leaves for monitoring and for the operator: the JSON summary, the metrics in
// the Prometheus text format, and the JSON Lines file of every indicator not written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "run_fixture.h"

namespace zf::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Runs the feeder with its outcome files configured and checks them against the status report, the
// simulators' request log and each other. OutcomeFilesE2E sets the summary and metrics paths in
// its constructor, so a test can still replace them or add the rejects file before Run(). After
// the run, Summary() parses the JSON, while Metrics() passes the metrics text through
// ParseExposition, which reports format errors as test failures and returns samples for Value() to
// search. Requests() does the same kind of lookup in the summary.
constexpr char kSha256a[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr char kSha256b[] = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

// One sample of the exposition format.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// A strict reader of the text exposition format as node_exporter's textfile collector reads
// it: "# HELP name text" and "# TYPE name type" before a family's samples, samples as
// name{label="value",...} value. Fails the test on anything else.
std::vector<Sample> ParseExposition(const std::string& text) {
  static const std::regex kName("[a-zA-Z_:][a-zA-Z0-9_:]*");
  static const std::regex kHelp("# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .+");
  static const std::regex kType("# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (gauge|counter|untyped)");
  // Group 1 is the name, group 3 the text between the braces and group 4 the value; group 2 exists
  // just to make the braces optional.
  static const std::regex kSample(R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+))");
  // A label value is a run of characters other than quote and backslash, or of backslash pairs, so
  // an escaped quote does not end it. Escapes are kept as written, not decoded.
  static const std::regex kLabel(R"re(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"(,|$))re");
  std::vector<Sample> samples;
  std::set<std::string> helped;
  std::set<std::string> typed;
  std::istringstream lines(text);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line ends with a line end";
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kHelp)) {
      // insert() returns false in second when the name is already in the set, which is how a
      // repeated header is found.
      EXPECT_TRUE(helped.insert(m[1]).second) << "second HELP for " << m[1];
      continue;
    }
    if (std::regex_match(line, m, kType)) {
      EXPECT_TRUE(typed.insert(m[1]).second) << "second TYPE for " << m[1];
      continue;
    }
    if (!std::regex_match(line, m, kSample)) {
      ADD_FAILURE() << "not a sample line: " << line;
      continue;
    }
    Sample sample;
    sample.name = m[1];
    EXPECT_TRUE(helped.contains(sample.name) && typed.contains(sample.name))
        << "sample before its HELP and TYPE: " << line;
    // Without braces group 3 is unmatched and gives an empty string, so the loop below is skipped
    // and the sample has no labels.
    std::string labels = m[3];
    // Each round takes one label off the front. From phase="3",name="insert" the first match
    // removes phase="3" and its comma, the second ends at the end of the text and leaves nothing.
    for (std::smatch l; !labels.empty() && std::regex_search(labels, l, kLabel);) {
      // regex_search may skip ahead to find a match; a position other than 0 reveals unreadable
      // text before the label.
      EXPECT_EQ(l.position(0), 0) << line;
      sample.labels[l[1]] = l[2];
      // The match l points into labels, so name and value must be copied into the sample before
      // labels is replaced.
      labels = l.suffix();
    }
    EXPECT_TRUE(labels.empty()) << "unreadable labels in " << line;
    const std::string value = m[4];
    std::size_t used = 0;
    // stod stops at the first character it can't use: "1x" gives 1 with used at 1, against a size
    // of 2, and fails the next check. Text that does not start with a number throws.
    sample.value = std::stod(value, &used);
    EXPECT_EQ(used, value.size()) << line;
    samples.push_back(sample);
  }
  return samples;
}

// The value of the sample `name` with exactly `labels`; NaN when there is none.
double Value(const std::vector<Sample>& samples, const std::string& name,
             const std::map<std::string, std::string>& labels = {}) {
  for (const auto& s : samples) {
    // The whole label map must match, so the default empty map finds a sample without labels and
    // not a labelled one of the same name.
    if (s.name == name && s.labels == labels) return s.value;
  }
  // NaN is unequal to every number, so an EXPECT_EQ on a missing sample fails, even one that
  // expects 0.
  return std::nan("");
}

class OutcomeFilesE2E : public RunE2E {
 protected:
  OutcomeFilesE2E() {
    ini["app"]["summaryFile"] = Path("summary.json").string();
    ini["app"]["metricsFile"] = Path("feeder.prom").string();
  }

  json Summary() { return json::parse(ReadAll(Path("summary.json"))); }
  std::vector<Sample> Metrics() { return ParseExposition(ReadAll(Path("feeder.prom"))); }

  // Every file of the working directory, to see that no temporary file is left.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    // Directory order is unspecified; collecting into a set lets a test compare the complete
    // listing.
    for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

// The request count of one endpoint and status class in the summary (0 when absent).
std::int64_t Requests(const json& summary, const std::string& endpoint, const std::string& cls) {
  // Returns the first match, which relies on the summary holding one record per endpoint and
  // class. An absent record and a count of 0 look the same to the caller.
  for (const auto& r : summary["requests"]) {
    if (r["endpoint"] == endpoint && r["class"] == cls) return r["count"];
  }
  return 0;
}

TEST_F(OutcomeFilesE2E, SuccessfulRunWritesTheSummaryAndTheMetrics) {
  // One owned indicator that is also in the feed gives an update, and one past its expiration
  // gives a delete in the expiry phase.
  falcon.LoadTenant(json::array({
      TenantIndicator("t-owned", "domain", "owned.example"),
      TenantIndicator("t-expired", "ipv4", "10.0.0.1", kTag,
                      {{"expiration", "2001-01-01T00:00:00Z"}}),
  }));
  // Four lines: an owned entry, a new one, an unreadable one and a repeat of the new one. The
  // repeat is read but not stored, hence 4 read, 1 invalid and 2 stored.
  const std::string feed = FeedLine("domain", "owned.example") + FeedLine("domain", "new.example") +
                           "not json\n" + FeedLine("domain", "new.example");
  zorvik.SetFeedContent(feed);
  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;

  const json s = Summary();
  EXPECT_EQ(s["version"], "1.30");
  EXPECT_EQ(s["mode"], "run");
  EXPECT_EQ(s["exitCode"], 0);
  EXPECT_TRUE(s["error"].is_null());
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)");
  EXPECT_TRUE(std::regex_match(s["start"].get<std::string>(), rfc3339)) << s["start"];
  EXPECT_TRUE(std::regex_match(s["end"].get<std::string>(), rfc3339)) << s["end"];
  // Comparing as text works because UTC stamps with fields of equal width sort in time order.
  EXPECT_LE(s["start"].get<std::string>(), s["end"].get<std::string>());

  std::vector<std::string> phases;
  for (const auto& p : s["phases"]) {
    phases.push_back(p["name"]);
    EXPECT_TRUE(std::regex_match(p["start"].get<std::string>(), rfc3339));
    EXPECT_GE(p["durationSeconds"].get<double>(), 0);
  }
  // The order matters beyond this check: the indexes used below, and the phase numbers in the
  // metrics and rejects files, are positions in this list.
  EXPECT_EQ(phases, (std::vector<std::string>{"load", "expiry", "update", "insert", "revocation"}));
  EXPECT_EQ(s["phases"][0]["counters"],
            json({{"feed_lines_read", 4}, {"feed_lines_invalid", 1}, {"feed_lines_stored", 2}}));
  EXPECT_EQ(s["phases"][1]["counters"]["expired__success"], 1);
  EXPECT_EQ(s["phases"][2]["counters"]["updates_updatedIocs"], 1);
  EXPECT_EQ(s["phases"][2]["counters"]["update_success"], 1);
  EXPECT_EQ(s["phases"][3]["counters"]["add_success"], 1);

  // The counters under the names of the status report, with the same values.
  const json report = Report();
  EXPECT_EQ(s["counters"], report["metrics"]);

  // The byte count covers the feed as served, including the invalid and the repeated line.
  EXPECT_EQ(s["feed"], json({{"linesRead", 4},
                             {"linesInvalid", 1},
                             {"linesStored", 2},
                             {"bytesDownloaded", feed.size()}}));
  EXPECT_EQ(Requests(s, "HEAD /feeds/download/full", "2xx"), 1);
  EXPECT_EQ(Requests(s, "GET /feeds/download/full", "2xx"), 1);
  EXPECT_EQ(Requests(s, "POST /iocs/entities/indicators/v1", "2xx"), 1);
  EXPECT_EQ(Requests(s, "PATCH /iocs/entities/indicators/v1", "2xx"), 1);
  // Compared with the simulator's own log instead of a fixed number, so the test does not depend
  // on how many queries a run makes.
  EXPECT_EQ(Requests(s, "GET /iocs/combined/indicator/v1", "2xx"),
            static_cast<std::int64_t>(falcon.RequestLog("query").size()));
  EXPECT_EQ(s["rateLimit"], json({{"responses429", 0}, {"waitSeconds", 0}}));

  const auto m = Metrics();
  EXPECT_EQ(Value(m, "zorvik_feeder_last_run_success"), 1);
  EXPECT_EQ(Value(m, "zorvik_feeder_last_run_exit_code"), 0);
  // The 120 seconds leave room for the time between the end of the run and this check.
  EXPECT_NEAR(
      Value(m, "zorvik_feeder_last_run_timestamp_seconds"),
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
      120);
  EXPECT_EQ(Value(m, "zorvik_feeder_info", {{"version", "1.30"}, {"mode", "run"}}), 1);
  EXPECT_EQ(Value(m, "zorvik_feeder_add_success"), 1);
  EXPECT_EQ(Value(m, "zorvik_feeder_expired__success"), 1);
  EXPECT_EQ(Value(m, "zorvik_feeder_feed_lines_invalid"), 1);
  EXPECT_EQ(Value(m, "zorvik_feeder_feed_bytes_downloaded"), static_cast<double>(feed.size()));
  EXPECT_EQ(Value(m, "zorvik_feeder_requests",
                  {{"endpoint", "POST /iocs/entities/indicators/v1"}, {"class", "2xx"}}),
            1);
  // The duration can't be predicted, so just its presence and sign are checked; a missing sample
  // gives NaN, for which >= 0 is false.
  EXPECT_EQ(
      Value(m, "zorvik_feeder_phase_duration_seconds", {{"phase", "3"}, {"name", "insert"}}) >= 0,
      true);
  // The zero has to be written out as a sample, since an absent one would not equal 0.
  EXPECT_EQ(Value(m, "zorvik_feeder_rate_limited_responses"), 0);

  // No temporary file is left behind; the run lock stays for the next run to take.
  EXPECT_EQ(Files(), (std::set<std::string>{"config.ini", "zorvik.log", "summary.json",
                                            "feeder.prom", "zorvik-feeder.lock"}));
}

TEST_F(OutcomeFilesE2E, FailedRunsAndMaintenanceModesWriteThemToo) {
  struct Case {
    std::string name;
    // Called inside the loop after the simulators are reset; setting the faults while building the
    // table would lose them to that reset.
    std::function<void()> arrange;
    std::vector<std::string> args;
    std::string mode;
    int exit_code;
    std::string error;  // a prefix of the summary's error; empty: none
  };
  const std::vector<Case> cases = {
      {"failed download",
       [&] {
         zorvik.SetFeedContent(FeedLine("domain", "a.example"));
         zorvik.AddFault({.endpoint = "get", .status = 503});
       },
       {},
       "run",
       1,
       "got Zorvik status code 503!=200"},
      {"failed query in the update phase",
       [&] {
         zorvik.SetFeedContent(FeedLine("domain", "a.example"));
         // Query 1 belongs to the expiry phase, so failing request 2 hits the first query of the
         // update phase.
         falcon.AddFault({{"endpoint", "query"}, {"requests", {2}}, {"body", "malformed"}});
       },
       {},
       "run",
       1,
       "error while unmarshalling IOC query : "},
      {"dump mode",
       [&] { falcon.LoadTenant(json::array({TenantIndicator("t1", "domain", "a.example")})); },
       {"--modes.dumpAll=true"},
       "dumpAll",
       0,
       ""},
      {"clean-up mode", [] {}, {"--modes.cleanUp=true"}, "cleanUp", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zorvik.Reset();
    falcon.Reset();
    // With the old files gone, a case whose run writes nothing can't pass on the output of the
    // case before it.
    std::filesystem::remove(Path("summary.json"));
    std::filesystem::remove(Path("feeder.prom"));
    c.arrange();
    // Assigned in each round, so an empty list also clears the mode switch of an earlier case.
    args = c.args;
    auto run = Run();
    EXPECT_EQ(run.exit_code, c.exit_code) << run.log;
    const json s = Summary();
    EXPECT_EQ(s["mode"], c.mode);
    EXPECT_EQ(s["exitCode"], c.exit_code);
    if (c.error.empty()) {
      EXPECT_TRUE(s["error"].is_null()) << s["error"];
    } else {
      EXPECT_THAT(s["error"].get<std::string>(), ::testing::StartsWith(c.error));
    }
    const auto m = Metrics();
    EXPECT_EQ(Value(m, "zorvik_feeder_last_run_success"), c.exit_code == 0 ? 1 : 0);
    EXPECT_EQ(Value(m, "zorvik_feeder_last_run_exit_code"), c.exit_code);
    EXPECT_EQ(Value(m, "zorvik_feeder_info", {{"version", "1.30"}, {"mode", c.mode}}), 1);
    EXPECT_FALSE(std::isnan(Value(m, "zorvik_feeder_last_run_timestamp_seconds")));
  }
}

TEST_F(OutcomeFilesE2E, FailedQueryCountsTheFailedRequestsByClass) {
  zorvik.SetFeedContent(FeedLine("domain", "a.example"));
  // The fault starts at the second query and has no limit, so the retries of the update phase
  // can't succeed.
  falcon.AddFault({{"endpoint", "query"}, {"first", 2}, {"times", 0}, {"status", 503}});
  auto run = Run();
  EXPECT_EQ(run.exit_code, 1) << run.log;
  const json s = Summary();
  // The expiry query, then the update phase's query tried 20 times.
  EXPECT_EQ(Requests(s, "GET /iocs/combined/indicator/v1", "2xx"), 1);
  EXPECT_EQ(Requests(s, "GET /iocs/combined/indicator/v1", "5xx"), 20);
  // The failing phase is still listed, and as the last one: phases that were not reached do not
  // appear.
  EXPECT_EQ(s["phases"].back()["name"], "update");
  const auto m = Metrics();
  EXPECT_EQ(Value(m, "zorvik_feeder_requests",
                  {{"endpoint", "GET /iocs/combined/indicator/v1"}, {"class", "5xx"}}),
            20);
}

TEST_F(OutcomeFilesE2E, UnwritableDirectoryIsLoggedAndKeepsTheExitCode) {
  ini["app"]["summaryFile"] = Path("missing-dir/summary.json").string();
  ini["app"]["metricsFile"] = Path("missing-dir/feeder.prom").string();
  zorvik.SetFeedContent(FeedLine("domain", "a.example"));
  auto run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.log;
  int errors = 0;
  for (const auto& e : run.entries) {
    // Both paths begin with the missing directory, so one prefix matches the error for either
    // file; two lines mean that the first failure did not stop the second attempt.
    if (e.starts_with("error\tcould not write " + Path("missing-dir").string())) ++errors;
  }
  EXPECT_EQ(errors, 2) << run.log;
  EXPECT_TRUE(run.Logged("info\tIMPORT SUCCESSFUL"));
  // The feeder reports the missing directory and does not create it.
  EXPECT_FALSE(std::filesystem::exists(Path("missing-dir")));
}

// Reasons of the rejects file against the run's counters, with feed text that needs escaping.
TEST_F(OutcomeFilesE2E, RejectsFileAgreesWithTheCounters) {
  ini["app"]["rejectsFile"] = Path("rejects.jsonl").string();
  // Room for one sha256 indicator while the feed brings two, so exactly one meets the type limit.
  falcon.Configure({{"type_limits", {{"sha256", 1}}}});
  falcon.LoadTenant(json::array({
      TenantIndicator("t-held", "domain", "held.example", "OtherVendor"),
  }));
  const std::string bad_value = "bad \"quoted\"\tvalue";
  // Cannot be parsed because of the bare quotes around q, and also holds two bytes that are not
  // valid UTF-8, so the feeder must repair the text before it can write it as JSON.
  const std::string broken_line = "{\"type\":\"domain\",\"value\":\"\xff\xfe \"q\"\tbroken";
  const std::string feed = FeedLine("domain", "good.example") + FeedLine("domain", bad_value) +
                           broken_line + "\n" + "not json\n" + FeedLine("domain", "held.example") +
                           FeedLine("sha256", kSha256a) + FeedLine("sha256", kSha256b);
  zorvik.SetFeedContent(feed);
  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;

  std::map<std::string, int> per_counter;
  std::map<std::string, int> per_reason;
  std::vector<json> records;
  std::istringstream lines(ReadAll(Path("rejects.jsonl")));
  for (std::string line; std::getline(lines, line);) {
    json r = json::parse(line);  // every line is valid JSON, invalid UTF-8 included
    ++per_counter[r["counter"].get<std::string>()];
    ++per_reason[r["reason"].get<std::string>()];
    EXPECT_TRUE(r.contains("time") && r.contains("phase") && r.contains("value") &&
                r.contains("type"));
    records.push_back(r);
  }
  const json report = Report();
  const json s = Summary();
  EXPECT_EQ(per_counter["add_errors"], report["metrics"]["add_errors"]);
  EXPECT_EQ(per_counter["updates_otherSources"], report["metrics"]["updates_otherSources"]);
  EXPECT_EQ(per_counter["feed_invalidLines"], s["feed"]["linesInvalid"]);
  EXPECT_EQ(per_counter["add_typeLimit"], 1);
  // Compares all counters at once, so a rejects record under a counter missing from the summary
  // fails here. The lookups above add a 0 for a counter without records, which would show up here
  // as well.
  EXPECT_EQ(json(per_counter), s["refused"]);
  EXPECT_EQ(per_reason["held by another source"], 1);
  EXPECT_EQ(per_reason["unreadable feed line"], 2);
  EXPECT_EQ(per_reason["type limit"], 1);
  EXPECT_EQ(report["metrics"]["add_errors"], 1);

  // Checks the fields by kind of reject; the phase is 0 for load, 2 for update and 3 for insert.
  for (const auto& r : records) {
    if (r["counter"] == "add_errors") {
      EXPECT_EQ(r["value"], bad_value);
      EXPECT_EQ(r["type"], "domain");
      EXPECT_EQ(r["phase"], 3);
      EXPECT_FALSE(r["reason"].get<std::string>().empty());
    } else if (r["counter"] == "feed_invalidLines") {
      EXPECT_EQ(r["phase"], 0);
      EXPECT_TRUE(r["line"] == 3 || r["line"] == 4) << r;
      if (r["line"] == 3) {
        // Invalid UTF-8 arrives as U+FFFD; quotes and the tab survive.
        EXPECT_EQ(r["value"],
                  "{\"type\":\"domain\",\"value\":\"\xEF\xBF\xBD\xEF\xBF\xBD \"q\"\tbroken");
      }
    } else if (r["counter"] == "updates_otherSources") {
      EXPECT_EQ(r["value"], "held.example");
      EXPECT_EQ(r["phase"], 2);
    } else if (r["counter"] == "add_typeLimit") {
      // Which of the two hashes was refused is left open, so the value is not compared.
      EXPECT_EQ(r["type"], "sha256");
    }
  }
  // A second run appends.
  const auto before = records.size();
  // Same feed and settings again. A file started afresh would hold no more than this run's
  // rejects, so a count above the earlier one shows that the old lines were kept.
  Run();
  std::istringstream again(ReadAll(Path("rejects.jsonl")));
  std::size_t count = 0;
  for (std::string line; std::getline(again, line);) ++count;
  EXPECT_GT(count, before);
}

}  // namespace
}  // namespace zf::e2e
