// zorvik-sim's scripted faults: what the feed lookup, the download and the telemetry endpoint
// do wrong on purpose, and in which order the script hands the faults out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "support/zorvik_sim_harness.h"

namespace zf::testing {
namespace {

using ::testing::ElementsAreArray;

// Two lines of 41 and 58 bytes, 99 in all. SlowBodyArrivesWholeInTrickles depends on this size for
// its number of pieces and its least duration.
constexpr char kFeed[] =
    "{\"type\":\"domain\",\"value\":\"evil.example\"}\n"
    "{\"type\":\"md5\",\"value\":\"0123456789abcdef0123456789abcdef\"}\n";

// Reads the key from the simulator under test, so a request carries the key that belongs to that
// instance.
httplib::Headers KeyHeaders(const ZorvikSim& sim) {
  return {{"X-API-Key", sim.api_key()}, {"User-Agent", "zorvik-curatedfeed/1.0"}};
}

// The header can occur several times, and asking for it without an index would give only the
// first. No header gives an empty list.
std::vector<std::string> FileUris(const httplib::Response& res) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < res.get_header_value_count("X-File-Uri"); ++i) {
    out.push_back(res.get_header_value("X-File-Uri", i));
  }
  return out;
}

// Gives each test its own simulator already serving kFeed, so the fault script and the request log
// start fresh. file_uri_ keeps the name the feed got, which a lookup without a fault must return.
class ZorvikSimFaultTest : public ::testing::Test {
 protected:
  ZorvikSimFaultTest() { file_uri_ = sim_.SetFeedContent(kFeed); }

  httplib::Result Head() {
    return sim_.Client()->Head(ZorvikSim::DownloadTarget(), KeyHeaders(sim_));
  }
  httplib::Result Get() {
    return sim_.Client()->Get(ZorvikSim::DownloadTarget(), KeyHeaders(sim_));
  }
  httplib::Result PostReport() {
    return sim_.Client()->Post("/integrations/telemetry", KeyHeaders(sim_), "{}",
                               "application/json");
  }

  ZorvikSim sim_;
  std::string file_uri_;
};

TEST_F(ZorvikSimFaultTest, HeadCanSendAnyFileUriHeaders) {
  struct Case {
    ZorvikFault fault;
    std::vector<std::string> expected;
  };
  // No header, two headers, a path that climbs out of its directory, a Windows path and a bare
  // "..". All must reach the client unaltered, so that client code can be tried against such
  // names.
  const std::vector<Case> cases{
      {{.endpoint = "head", .omit_file_uri = true}, {}},
      {{.endpoint = "head", .file_uris = {"a.json", "b.json"}}, {"a.json", "b.json"}},
      {{.endpoint = "head", .file_uris = {"../../etc/cron.d/feed"}}, {"../../etc/cron.d/feed"}},
      {{.endpoint = "head", .file_uris = {"C:\\feeds\\x.json"}}, {"C:\\feeds\\x.json"}},
      {{.endpoint = "head", .file_uris = {".."}}, {".."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.ToJson().dump());
    // The fault is good for one request, and the Head() below uses it up before the next case is
    // added. That is why the lookup after the loop gets the real name again.
    sim_.AddFault(c.fault);
    auto res = Head();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_THAT(FileUris(*res), ElementsAreArray(c.expected));
  }
  auto normal = Head();
  ASSERT_TRUE(normal);
  EXPECT_THAT(FileUris(*normal), ElementsAreArray({file_uri_}));
}

TEST_F(ZorvikSimFaultTest, StatusFaultsOnLookupAndDownload) {
  for (int status : {401, 404, 408, 500, 503}) {
    SCOPED_TRACE(status);
    // Each fault waits for its own endpoint, so one call can queue both before the two requests
    // are made.
    sim_.AddFaults({{.endpoint = "head", .status = status}, {.endpoint = "get", .status = status}});
    auto head = Head();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, status);
    EXPECT_FALSE(head->has_header("X-File-Uri"));
    auto get = Get();
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, status);
    // An error answer may have a body of its own, but not the feed.
    EXPECT_NE(get->body, kFeed);
  }
  auto log = sim_.Requests();
  // Five statuses with two requests each. Entry 9 is the last GET, and the log keeps the fault
  // that was applied next to the status that was sent.
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[9]["status"], 503);
  EXPECT_EQ(log[9]["fault"]["status"], 503);
}

TEST_F(ZorvikSimFaultTest, EmptyBodyIsA200WithNothingInIt) {
  sim_.AddFault({.endpoint = "get", .empty_body = true});
  auto res = Get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  // The length agrees with the body, so the client sees a complete answer, unlike a dropped
  // connection, where fewer bytes come than were promised.
  EXPECT_EQ(res->get_header_value("Content-Length"), "0");
}

TEST_F(ZorvikSimFaultTest, DroppedConnectionCutsTheBodyAfterTheGivenBytes) {
  // The 99 bytes of kFeed would be too short for the cut at 70000.
  RunZorvikFeedgen({"--lines=3000", "--output=" + (sim_.feed_dir() / "big.json").string()});
  sim_.SetFeedFile("big.json");
  for (long long cut : {0LL, 1LL, 70000LL}) {
    SCOPED_TRACE(cut);
    sim_.AddFault({.endpoint = "get", .drop_after_bytes = cut});
    std::size_t received = 0;
    int status = 0;
    // A failed request leaves no response to look at, so the status and the byte count are
    // collected in the callbacks while the answer arrives.
    auto res = sim_.Client()->Get(
        ZorvikSim::DownloadTarget(), KeyHeaders(sim_),
        [&](const httplib::Response& response) {
          status = response.status;
          return true;
        },
        [&](const char*, std::size_t length) {
          received += length;
          // Returning false would cancel the transfer from this side, and the failure checked
          // below would then prove nothing about the simulator.
          return true;
        });
    EXPECT_FALSE(res);  // the promised length never arrives
    EXPECT_EQ(status, 200);
    EXPECT_EQ(received, static_cast<std::size_t>(cut));
  }
  auto complete = Get();
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->body.size(), sim_.Feed()["size"].get<std::size_t>());
}

TEST_F(ZorvikSimFaultTest, SlowBodyArrivesWholeInTrickles) {
  // The 99 bytes go out as 30, 30, 30 and 9.
  sim_.AddFault({.endpoint = "get", .trickle_bytes = 30, .trickle_delay_ms = 20});
  std::vector<std::size_t> pieces;
  auto started = std::chrono::steady_clock::now();
  auto res = sim_.Client()->Get(ZorvikSim::DownloadTarget(), KeyHeaders(sim_),
                                [&](const char*, std::size_t length) {
                                  pieces.push_back(length);
                                  return true;
                                });
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  std::size_t total = 0;
  for (auto piece : pieces) {
    // An upper bound and not an exact size, since the client may hand over a piece in smaller
    // parts.
    EXPECT_LE(piece, 30u);
    total += piece;
  }
  EXPECT_EQ(total, std::string_view(kFeed).size());
  // Four pieces, each after a pause of 20 ms.
  EXPECT_GE(elapsed, std::chrono::milliseconds(80));
}

TEST_F(ZorvikSimFaultTest, DelayBeforeHeadersMakesTheClientTimeOutOnce) {
  // The delay is far beyond the 200 ms the client waits, so both requests are given up before any
  // header arrives.
  sim_.AddFaults({{.endpoint = "head", .delay_ms = 5000}, {.endpoint = "get", .delay_ms = 5000}});
  auto client = sim_.Client();
  client->set_read_timeout(std::chrono::milliseconds(200));
  auto head = client->Head(ZorvikSim::DownloadTarget(), KeyHeaders(sim_));
  ASSERT_FALSE(head);
  // A read error and not a connection error: the simulator took the request and only the answer is
  // missing.
  EXPECT_EQ(head.error(), httplib::Error::Read);
  auto get = client->Get(ZorvikSim::DownloadTarget(), KeyHeaders(sim_));
  ASSERT_FALSE(get);

  // Each fault had one use; the next attempts are answered at once.
  auto retried = sim_.Client()->Get(ZorvikSim::DownloadTarget(), KeyHeaders(sim_));
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->body, kFeed);
  auto log = sim_.Requests();
  // The two requests that the client gave up are logged too, each with its fault. The third was
  // answered normally and has a null fault.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["fault"]["delay_ms"], 5000);
  EXPECT_TRUE(log[2]["fault"].is_null());
}

TEST_F(ZorvikSimFaultTest, ScriptPassesCountsAndRepeatsFaultsInOrder) {
  // An entry with no fault in it just lets requests pass. The first two GETs use it up, the third
  // gets 500, and the fourth and fifth get 503 from the entry with times 0, which does not run
  // out.
  sim_.AddFaults({
      {.endpoint = "get", .times = 2},  // two normal answers first
      {.endpoint = "get", .times = 1, .status = 500},
      {.endpoint = "head", .times = 1, .status = 404},  // other endpoints keep their own turn
      {.endpoint = "get", .times = 0, .status = 503},   // then every later GET
  });
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) {
    auto res = Get();
    ASSERT_TRUE(res);
    statuses.push_back(res->status);
  }
  EXPECT_THAT(statuses, ElementsAreArray({200, 200, 500, 503, 503}));
  auto head = Head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
  // The counted entries are gone once used. The one with times 0 stays until ClearFaults() removes
  // it, and only then does a GET succeed again.
  auto pending = sim_.PendingFaults();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["times"], 0);

  sim_.ClearFaults();
  auto cleared = Get();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
}

TEST_F(ZorvikSimFaultTest, TelemetryFailsOrStallsButStillRecordsTheReport) {
  sim_.AddFault({.endpoint = "telemetry", .status = 500});
  auto failed = PostReport();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);

  // Delays the answer without changing its status. The client gives up after 200 ms, yet the
  // second record below shows 200, the status meant for it.
  sim_.AddFault({.endpoint = "telemetry", .delay_ms = 5000});
  auto client = sim_.Client();
  client->set_read_timeout(std::chrono::milliseconds(200));
  EXPECT_FALSE(client->Post("/integrations/telemetry", KeyHeaders(sim_), "{}", "application/json"));

  auto ok = PostReport();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // One record per report in the order posted, including the failed one and the one whose answer
  // the client did not wait for.
  auto records = sim_.Telemetry();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["status"], 500);
  EXPECT_EQ(records[1]["status"], 200);
  EXPECT_EQ(records[2]["status"], 200);
}

TEST_F(ZorvikSimFaultTest, StopsPromptlyWhileAnAnswerIsHeldBack) {
  // Longer than the client's read timeout of 30 seconds, so a simulator that waited out the delay
  // before ending would be noticed.
  sim_.AddFault({.endpoint = "get", .delay_ms = 60000});
  // The request blocks until the simulator goes away, so it needs its own thread. Its result does
  // not matter; the loop below only waits until the request is in the log.
  std::thread waiting([this] {
    auto client = sim_.Client();
    client->set_read_timeout(30);
    client->Get(ZorvikSim::DownloadTarget(), KeyHeaders(sim_));
  });
  while (sim_.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Stop() sends SIGTERM and only resorts to SIGKILL after two seconds.
  int status = sim_.process().Stop();
  // Comes before the first ASSERT, which leaves the test on failure: destroying a thread that was
  // not joined ends the whole test program.
  waiting.join();
  // True only if the process ended by itself. A process killed by SIGKILL fails here, so this also
  // checks that SIGTERM was enough.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zf::testing
