/*
 * Checks the version text, the start lines and how Dispatch picks a mode, with stub handlers in
 * place of the real modes. Recorder supplies the handlers, notes which one ran and returns a
 * preset outcome. The fixture's Dispatch joins a Recorder to a captured log and a fresh context,
 * runs the real function and returns what happened as an Outcome. The tests compare that Outcome
 * with the expected exit code, calls, printed text and log entries.
 */
#include "app/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/exit_status.h"
#include "rest_client/rest_client.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace zf::app {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(EntryTest, VersionText) {
  EXPECT_EQ(VersionText(), "version: 1.30\t scope:Zorvik feeder for Crowdstrike Falcon API v1");
}

TEST(EntryTest, StartLines) {
  testing::TestLogger log;
  config::Settings settings = config::DefaultSettings();
  // Set here so that the last expected line does not depend on the default number of threads.
  settings.worker_threads = 3;
  LogStartLines(log.logger, settings);
  // An entry is the level, a tab and the message. The tab inside the version text is expected as a
  // backslash and "t", so a message cannot be mistaken for further fields.
  EXPECT_THAT(
      log.captured->Entries(),
      ElementsAre("info\tThis application uploads the customer's Zorvik feed to its "
                  "Crowdstrike Falcon tenant.",
                  "info\tversion: 1.30\\t scope:Zorvik feeder for Crowdstrike Falcon API v1",
                  "info\tusing 3 import threads"));
}

// Records which mode ran; each mode's outcome is set per case.
struct Recorder {
  std::vector<std::string> calls;
  std::string out;
  Status mode_result;
  int run_code = kExitFailure;

  // The handlers hold a pointer to this Recorder, so it must stay alive and in place for as long
  // as they may be called.
  ModeHandlers Handlers() {
    ModeHandlers h;
    h.clean_up = [this](sync::Context&) { return Record("cleanUp"); };
    h.dump_all = [this](sync::Context&) { return Record("dumpAll"); };
    h.match_counts = [this](sync::Context& ctx) {
      // Gives the stats line a known counter to show. It is added before the result is returned,
      // so it is there for a failed count too.
      ctx.metrics.Add("search_countOfIoc", std::int64_t{2});
      return Record("matchCounts");
    };
    // The default run yields an exit code, not a Status, so it bypasses Record and ignores
    // `mode_result`.
    h.run = [this](sync::Context&) {
      calls.push_back("run");
      return run_code;
    };
    h.out = [this](std::string_view text) { out.append(text); };
    return h;
  }

 private:
  Status Record(std::string name) {
    calls.push_back(std::move(name));
    return mode_result;
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  // Done once for the suite, ahead of the first RestClient that a test builds.
  static void SetUpTestSuite() { rest::GlobalInit(); }

  // Holds copies, because the logger and the Recorder are locals of Dispatch and are gone when it
  // returns.
  struct Outcome {
    int code;
    std::vector<std::string> calls;
    std::string out;
    std::vector<std::string> log;
  };

  Outcome Dispatch(const config::Settings& settings, Status mode_result = {},
                   int run_code = kExitFailure) {
    testing::TestLogger log;
    rest::RestClient rest(log.clock);
    sync::Context ctx(settings, log.logger, log.clock, rest);
    Recorder recorder;
    recorder.mode_result = std::move(mode_result);
    recorder.run_code = run_code;
    // The qualification is needed: inside the fixture the plain name finds the member function,
    // not the one under test.
    const int code = app::Dispatch(ctx, recorder.Handlers());
    return {code, recorder.calls, recorder.out, log.captured->Entries()};
  }
};

// Pins the precedence version, cleanUp, dumpAll, matchCounts, default run. Each row sets the
// expected winner and every mode ranked below it, so a swap of two neighbours in the order makes a
// row fail.
TEST_F(DispatchTest, FirstSetModeWins) {
  struct Case {
    std::string name;
    bool version, clean, dump, match;
    std::vector<std::string> calls;
    std::vector<std::string> log;
    int code;
  };
  const std::vector<Case> cases = {
      {"version beats every mode", true, true, true, true, {}, {}, 0},
      {"clean-up beats dump",
       false,
       true,
       true,
       true,
       {"cleanUp"},
       {"info\trunning in cleanUp mode"},
       0},
      {"dump beats match count",
       false,
       false,
       true,
       true,
       {"dumpAll"},
       {"info\trunning in dumpAll mode"},
       0},
      {"match count",
       false,
       false,
       false,
       true,
       {"matchCounts"},
       {"info\trunning in matchCount mode", "info\tstats\t{\"metrics\": \"search_countOfIoc: 2\"}"},
       0},
      {"default run", false, false, false, false, {"run"}, {}, 1},
  };
  for (const auto& c : cases) {
    config::Settings settings = config::DefaultSettings();
    settings.want_version = c.version;
    settings.clean_up = c.clean;
    settings.dump_all = c.dump;
    settings.match_counts_only = c.match;
    // Uses the defaults of the fixture: a mode succeeds and gives 0, while the run handler returns
    // kExitFailure. The 1 in the last row therefore shows that the handler's own code came
    // through.
    const Outcome outcome = Dispatch(settings);
    EXPECT_EQ(outcome.code, c.code) << c.name;
    EXPECT_THAT(outcome.calls, ElementsAreArray(c.calls)) << c.name;
    EXPECT_THAT(outcome.log, ElementsAreArray(c.log)) << c.name;
    // The version text goes to the output handler, not to the log, which is why the first row
    // expects no log entries.
    EXPECT_EQ(outcome.out, c.version ? VersionText() : "") << c.name;
  }
}

TEST_F(DispatchTest, FailedMaintenanceModeLogsItsErrorAndEndsWithOne) {
  const Error failure = Error::Wrap("error creating crowdstrike client %w",
                                    Error("could not authenticate: connection refused"));
  const std::string error_entry =
      "error\terror creating crowdstrike client could not authenticate: connection refused";

  config::Settings clean = config::DefaultSettings();
  clean.clean_up = true;
  Outcome outcome = Dispatch(clean, std::unexpected(failure));
  EXPECT_EQ(outcome.code, 1);
  EXPECT_THAT(outcome.log, ElementsAre("info\trunning in cleanUp mode", error_entry));

  // Starts from fresh settings, since a cleanUp flag left set would win over dumpAll.
  config::Settings dump = config::DefaultSettings();
  dump.dump_all = true;
  outcome = Dispatch(dump, std::unexpected(failure));
  EXPECT_EQ(outcome.code, 1);
  EXPECT_THAT(outcome.log, ElementsAre("info\trunning in dumpAll mode", error_entry));

  config::Settings match = config::DefaultSettings();
  match.match_counts_only = true;
  outcome = Dispatch(match, std::unexpected(failure));
  EXPECT_EQ(outcome.code, 1);
  // A failed count still logs its stats, after the error, so the counters gathered up to the
  // failure are kept.
  EXPECT_THAT(outcome.log, ElementsAre("info\trunning in matchCount mode", error_entry,
                                       "info\tstats\t{\"metrics\": \"search_countOfIoc: 2\"}"));
}

TEST_F(DispatchTest, DefaultRunHandsItsExitCodeBack) {
  // The default run ends nothing itself: its code reaches Main through Dispatch.
  for (int code : {kExitOk, kExitFailure}) {
    // Tries both codes, so a fixed return value in Dispatch could not pass.
    const Outcome outcome = Dispatch(config::DefaultSettings(), {}, code);
    EXPECT_EQ(outcome.code, code);
    EXPECT_THAT(outcome.calls, ElementsAre("run"));
  }
}

}  // namespace
}  // namespace zf::app
