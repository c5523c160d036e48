// The end of a default run against zorvik-sim: outcome line, status report, exit code.
#include "zorvik/status_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/date_time.h"
#include "support/log_capture.h"
#include "support/zorvik_sim_harness.h"
#include "zorvik/status_message.h"

namespace zf::zorvik {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// GoogleTest builds a new fixture for each test, so simulator, log and metrics start fresh.
// Members are built in declaration order: rest_clock has to stay above rest, whose initialiser
// uses it.
class StatusReportTest : public ::testing::Test {
 protected:
  testing::ZorvikSim sim;
  testing::TestLogger log;
  FakeClock rest_clock;
  rest::RestClient rest{rest_clock, stderr};
  config::Settings settings = config::DefaultSettings();
  crowdstrike::Metric metrics;
  std::optional<std::string> host = "feeder-host";

  StatusReportTest() {
    settings.zorvik_base_url = sim.base_url();
    settings.zorvik_api_key = sim.api_key();
  }

  // The host callback captures this and reads the member when called, so a test can change host up
  // to the call of Finish.
  ReportDeps Deps() {
    return {settings, rest, log.logger, log.clock, [this] { return host; }};
  }
  // Reads the clock that Deps hands to Finish, so the expected timestamp equals the reported one
  // as long as the test doesn't move that clock.
  std::string Now() { return json::FormatUtcSeconds(log.clock.Now()); }
};

// Only two counters are added here; clientVersion in the report comes from Finish, which writes it
// into the metrics passed in.
TEST_F(StatusReportTest, SuccessReportsInfoWithEveryCounter) {
  metrics.Add("add_success", std::int64_t{2500});
  metrics.Add("updates_otherSources", std::int64_t{1});
  EXPECT_EQ(Finish(Deps(), metrics, Status{}, "0c1e-feed.json"), 0);

  // Used twice below: as the received body and as the end of the debug line, so the logged text
  // must equal what was sent, byte for byte.
  const std::string want =
      R"({"deviceID":"feeder-host","id":"CSFALCONAPIV1","lastDownloadID":"0c1e-feed.json",)"
      R"("metrics":{"add_success":2500,"clientVersion":1.3,"updates_otherSources":1},)"
      R"("msg":"IMPORT SUCCESSFUL","status":"INFO","timestamp":")" +
      Now() + R"("})";
  auto telemetry = sim.Telemetry();
  ASSERT_EQ(telemetry.size(), 1u);
  EXPECT_EQ(telemetry[0]["body"], want);
  EXPECT_EQ(telemetry[0]["api_key"], "valid");
  EXPECT_EQ(telemetry[0]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(telemetry[0]["headers"]["User-Agent"], "zorvik-curatedfeed/1.0");
  // ElementsAre pins both order and number: outcome, metrics, then the report, with no further
  // entry.
  EXPECT_THAT(log.captured->Entries(),
              ElementsAre("info\tIMPORT SUCCESSFUL",
                          "info\tMetrics report: add_success: 2500; clientVersion: 1.3; "
                          "updates_otherSources: 1",
                          "debug\tsending status report: " + want));
}

// An empty download id leaves lastDownloadID out of the report altogether. The metrics member is
// present even though no counter was added, because clientVersion is.
TEST_F(StatusReportTest, FailureReportsErrorAndExitsWithOne) {
  EXPECT_EQ(Finish(Deps(), metrics, Fail("file uri by Zorvik missing"), ""), 1);
  const std::string want =
      R"({"deviceID":"feeder-host","id":"CSFALCONAPIV1","metrics":{"clientVersion":1.3},)"
      R"("msg":"IMPORT ABORTED; file uri by Zorvik missing","status":"ERROR","timestamp":")" +
      Now() + R"("})";
  auto telemetry = sim.Telemetry();
  ASSERT_EQ(telemetry.size(), 1u);
  EXPECT_EQ(telemetry[0]["body"], want);
  EXPECT_EQ(log.captured->Entries().front(), "error\tIMPORT ABORTED; file uri by Zorvik missing");
}

// A host name that can't be read gives an empty deviceID, not a missing one. The parsed report
// shows the texts survive the round trip; the raw body shows the escapes on the wire.
TEST_F(StatusReportTest, TextsAreEscapedAndAnUnreadableHostNameIsEmpty) {
  host.reset();
  EXPECT_EQ(Finish(Deps(), metrics, Fail("bad <value> & more"), "local<feed>.json"), 1);
  auto reports = sim.TelemetryReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["deviceID"], "");
  EXPECT_EQ(reports[0]["lastDownloadID"], "local<feed>.json");
  std::string body = sim.Telemetry()[0]["body"];
  EXPECT_THAT(body, StartsWith(R"({"deviceID":"","id":"CSFALCONAPIV1",)"
                               R"("lastDownloadID":"local\u003cfeed\u003e.json",)"));
  EXPECT_NE(body.find(R"("msg":"IMPORT ABORTED; bad \u003cvalue\u003e \u0026 more")"),
            std::string::npos);
}

// Switching the report off changes neither the exit code nor the outcome line. The metrics line
// goes too, and the caller's metrics stay untouched.
TEST_F(StatusReportTest, ReportingSwitchedOffSendsNothing) {
  settings.report_status = false;
  EXPECT_EQ(Finish(Deps(), metrics, Status{}, "f.json"), 0);
  EXPECT_EQ(Finish(Deps(), metrics, Fail("boom"), "f.json"), 1);
  EXPECT_THAT(sim.Telemetry(), IsEmpty());
  EXPECT_TRUE(metrics.Entries().empty()) << "no clientVersion";
  EXPECT_THAT(log.captured->Entries(),
              ElementsAre("info\tIMPORT SUCCESSFUL", "error\tIMPORT ABORTED; boom"));
}

// The exit code follows the import's outcome alone: 0 although the endpoint answers 500, and 1 in
// the second call because of Fail("boom"), not the lost report.
TEST_F(StatusReportTest, EndpointFailuresAreLoggedOnly) {
  sim.AddFault({.endpoint = "telemetry", .status = 500});
  EXPECT_EQ(Finish(Deps(), metrics, Status{}, ""), 0);
  EXPECT_EQ(sim.Telemetry().size(), 1u) << "one attempt";
  EXPECT_EQ(log.captured->Entries().back(),
            "error\tunexpected response from Zorvik status message endpoint: 500");

  // Port 1 on the loopback address is expected to have no listener, so the connection itself fails
  // and takes a different log text from an HTTP error status.
  settings.zorvik_base_url = "http://127.0.0.1:1";
  EXPECT_EQ(Finish(Deps(), metrics, Fail("boom"), ""), 1);
  EXPECT_THAT(log.captured->Entries().back(), StartsWith("error\terror sending status message: "));
}

}  // namespace
}  // namespace zf::zorvik
