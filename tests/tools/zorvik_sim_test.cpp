// zorvik-sim as a test oracle: the feed download, the telemetry endpoint, the request log,
// the key check and the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "support/subprocess.h"
#include "support/zorvik_sim_harness.h"

namespace zf::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks the simulator that other tests rely on by talking to it over real HTTP and then asking it
// what it saw. Apart from the rejected command lines, which run the binary directly, each test
// starts its own ZorvikSim, so feeds, faults and logs do not carry over. The usual path is to put
// a feed on offer, send requests through sim.Client() with the headers of KeyHeaders, then compare
// the answers with the simulator's request and telemetry logs. The feed has to be set before the
// first download request, because without one the download answers 404.
constexpr char kUserAgent[] = "zorvik-curatedfeed/1.0";

// Takes the key as a parameter so a test can present one that differs from sim.api_key(). A
// request without any key needs its own header list, since this one includes X-API-Key even for an
// empty string.
httplib::Headers KeyHeaders(const std::string& key) {
  return {{"X-API-Key", key}, {"User-Agent", kUserAgent}};
}

// Binary mode keeps CR LF pairs as they are, which the byte-for-byte comparison of a feed with
// mixed line ends needs. A file that cannot be opened yields an empty string, not an error, so
// callers should check the size as well.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ZorvikSimTest, HeadNamesTheFeedAndGetStreamsItByteForByte) {
  ZorvikSim sim;
  // Several megabytes, so the body goes out in many pieces.
  RunZorvikFeedgen({"--lines=12000", "--seed=7", "--crlf-share=0.1", "--malformed-share=0.01",
                    "--output=" + (sim.feed_dir() / "big.json").string()});
  // The generator must have finished by now: SetFeedFile throws for a name that is not in the feed
  // directory.
  std::string file_uri = sim.SetFeedFile("big.json");
  // The name on offer is a random UUID (version digit 4, variant digit 8, 9, a or b) plus .json,
  // not the name of the file on disk.
  EXPECT_THAT(file_uri,
              ::testing::MatchesRegex(
                  "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json"));

  auto client = sim.Client();
  auto head = client->Head(ZorvikSim::DownloadTarget(), KeyHeaders(sim.api_key()));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // get_header_value returns just one value, so a header sent twice would go unnoticed without
  // this count.
  EXPECT_EQ(head->get_header_value_count("X-File-Uri"), 1u);
  EXPECT_EQ(head->get_header_value("X-File-Uri"), file_uri);

  auto get = client->Get(ZorvikSim::DownloadTarget(), KeyHeaders(sim.api_key()));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  std::string expected = ReadFile(sim.feed_dir() / "big.json");
  // Guards the premise of the test: 4 << 20 is 4194304 bytes, so the 12000 lines must average
  // about 350 bytes. A smaller feed would no longer prove that a body sent in many pieces arrives
  // whole.
  ASSERT_GT(expected.size(), 4u << 20);
  // Compared inside EXPECT_TRUE so that a mismatch prints a size; EXPECT_EQ would print both
  // bodies, megabytes of text.
  EXPECT_TRUE(get->body == expected) << "body of " << get->body.size() << " bytes differs";
  EXPECT_EQ(sim.Feed()["size"], expected.size());
}

TEST(ZorvikSimTest, RequestLogShowsWhatArrivedWithoutTheKey) {
  ZorvikSim sim;
  sim.SetFeedContent("{\"type\":\"md5\",\"value\":\"x\"}\n");
  auto client = sim.Client();
  ASSERT_TRUE(client->Head(ZorvikSim::DownloadTarget(), KeyHeaders(sim.api_key())));
  ASSERT_TRUE(client->Get(ZorvikSim::DownloadTarget(), KeyHeaders(sim.api_key())));
  ASSERT_TRUE(client->Get("/feeds/download/full?targetFormat=CSV", KeyHeaders(sim.api_key())));
  ASSERT_TRUE(client->Get("/feeds/latest", KeyHeaders(sim.api_key())));

  // The four requests ran one after the other, so the index in the log is the order of sending.
  // The refused ones must appear too, or the count of four fails.
  auto log = sim.Requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["method"], "HEAD");
  EXPECT_EQ(log[0]["path"], "/feeds/download/full");
  EXPECT_EQ(log[0]["target"], ZorvikSim::DownloadTarget());
  EXPECT_EQ(log[0]["query"], (nlohmann::json{{"targetFormat", "CSFALCONAPI"}}));
  EXPECT_EQ(log[0]["headers"]["User-Agent"], kUserAgent);
  EXPECT_EQ(log[0]["headers"]["X-API-Key"], "[redacted]");
  // The logged headers should be what the client sent. REMOTE_ADDR is not something KeyHeaders
  // sends, so finding it here would mean the server side had added it.
  EXPECT_FALSE(log[0]["headers"].contains("REMOTE_ADDR"));
  EXPECT_EQ(log[0]["api_key"], "valid");
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_TRUE(log[0]["fault"].is_null());
  EXPECT_EQ(log[1]["method"], "GET");
  EXPECT_EQ(log[1]["status"], 200);
  EXPECT_EQ(log[2]["status"], 400);  // a feed format the program never asks for
  EXPECT_EQ(log[3]["path"], "/feeds/latest");
  EXPECT_EQ(log[3]["status"], 404);
  // Sequence numbers start at 1 and have no gaps: entry 0 has seq 1 and entry 3 has seq 4.
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i]["seq"], i + 1);

  // Searches the whole serialized log, so the key is caught in whichever field it turns up, not
  // just in the redacted header.
  EXPECT_THAT(log.dump(), Not(HasSubstr(sim.api_key())));
  EXPECT_THAT(sim.Stderr(), Not(HasSubstr(sim.api_key())));
  sim.ClearRequests();
  EXPECT_TRUE(sim.Requests().empty());
}

TEST(ZorvikSimTest, EveryEndpointRefusesAMissingOrWrongKey) {
  ZorvikSim sim;
  sim.SetFeedContent("{}\n");
  // An empty optional means that the header is not sent at all, which the simulator logs as
  // "missing"; a key that is sent but does not match is "invalid".
  struct Case {
    std::string method;
    std::optional<std::string> key;
    std::string logged;
  };
  // The last case appends one character to the real key, so a comparison that looks only at the
  // leading characters would wrongly accept it.
  const std::vector<Case> cases{
      {"HEAD", std::nullopt, "missing"}, {"HEAD", "wrong", "invalid"},
      {"GET", std::nullopt, "missing"},  {"GET", "k", "invalid"},
      {"POST", std::nullopt, "missing"}, {"POST", sim.api_key() + "x", "invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " with key " + c.key.value_or("<none>"));
    // Leaves exactly one log entry per case, so log[0] below belongs to the request just sent.
    sim.ClearRequests();
    httplib::Headers headers{{"User-Agent", kUserAgent}};
    if (c.key) headers.emplace("X-API-Key", *c.key);
    auto client = sim.Client();
    httplib::Result res = c.method == "HEAD"  ? client->Head(ZorvikSim::DownloadTarget(), headers)
                          : c.method == "GET" ? client->Get(ZorvikSim::DownloadTarget(), headers)
                                              : client->Post("/integrations/telemetry", headers,
                                                             "{}", "application/json");
    // An httplib Result is true once a response has arrived, whatever its status. This line rules
    // out a transport error before the status is read.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    // A feed is on offer here, so the missing name is due to the refused key and not to a missing
    // feed.
    EXPECT_FALSE(res->has_header("X-File-Uri"));
    auto log = sim.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["api_key"], c.logged);
    EXPECT_EQ(log[0]["status"], 401);
  }
  // A refused POST must leave no trace among the reports, or tests that count telemetry would see
  // reports that were never accepted.
  EXPECT_TRUE(sim.TelemetryReports().empty());
}

// The key is valid, so the answer is 404 and not 401: having no feed is reported differently from
// being refused.
TEST(ZorvikSimTest, WithoutAFeedTheDownloadAnswers404) {
  ZorvikSim sim;
  auto client = sim.Client();
  auto head = client->Head(ZorvikSim::DownloadTarget(), KeyHeaders(sim.api_key()));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
  EXPECT_FALSE(head->has_header("X-File-Uri"));
  auto get = client->Get(ZorvikSim::DownloadTarget(), KeyHeaders(sim.api_key()));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 404);
}

TEST(ZorvikSimTest, TelemetryRecordsEachReportWithItsHeaders) {
  ZorvikSim sim;
  // The two adjacent literals join without a space or line break between them. The exact text
  // matters because the recorded body is compared with it character for character.
  const std::string report =
      R"({"deviceID":"host-1","id":"CSFALCONAPIV1","metrics":{"clientVersion":1.3},)"
      R"("msg":"IMPORT SUCCESSFUL","status":"INFO","timestamp":"2024-10-23T13:42:02Z"})";
  auto client = sim.Client();
  auto res = client->Post("/integrations/telemetry", KeyHeaders(sim.api_key()), report,
                          "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Sent on purpose with a body that is not JSON, to see that the simulator still records it.
  ASSERT_TRUE(
      client->Post("/integrations/telemetry", KeyHeaders(sim.api_key()), "not json", "text/plain"));

  auto records = sim.Telemetry();
  ASSERT_EQ(records.size(), 2u);
  // Each record holds the report twice: body is the raw text and json the parsed value. Tests can
  // check the exact bytes or single fields.
  EXPECT_EQ(records[0]["body"], report);
  EXPECT_EQ(records[0]["json"], nlohmann::json::parse(report));
  EXPECT_EQ(records[0]["status"], 200);
  EXPECT_EQ(records[0]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(records[0]["headers"]["User-Agent"], kUserAgent);
  EXPECT_EQ(records[0]["headers"]["X-API-Key"], "[redacted]");
  // A body that does not parse gets a null json, while its raw text is kept.
  EXPECT_TRUE(records[1]["json"].is_null());
  EXPECT_EQ(records[1]["body"], "not json");
  EXPECT_EQ(sim.TelemetryReports().front()["msg"], "IMPORT SUCCESSFUL");
  auto log = sim.RequestsTo("POST", "/integrations/telemetry");
  ASSERT_EQ(log.size(), 2u);
  // Both logs use the same sequence number, so a telemetry record can be matched to its entry in
  // the request log.
  EXPECT_EQ(log[0]["seq"], records[0]["seq"]);
  EXPECT_EQ(log[0]["body_bytes"], report.size());

  sim.Reset();
  EXPECT_TRUE(sim.Telemetry().empty());
  EXPECT_TRUE(sim.Requests().empty());
}

TEST(ZorvikSimTest, AdminRefusesBadFaultsAndFeedsOutsideItsDirectory) {
  ZorvikSim sim;
  // Each call breaks one rule: an endpoint name that does not exist, an empty body for HEAD, which
  // has none anyway, a status below 100, and file names for an endpoint that does not send any.
  EXPECT_THROW(sim.AddFault({.endpoint = "options"}), std::runtime_error);
  EXPECT_THROW(sim.AddFault({.endpoint = "head", .empty_body = true}), std::runtime_error);
  EXPECT_THROW(sim.AddFault({.endpoint = "get", .status = 99}), std::runtime_error);
  EXPECT_THROW(sim.AddFault({.endpoint = "telemetry", .file_uris = {"a"}}), std::runtime_error);
  // A rejected fault must not stay queued, or it would disturb a later request.
  EXPECT_TRUE(sim.PendingFaults().empty());

  // The file really exists, so the refusal of ../outside.json is about its location and not about
  // a missing file.
  std::ofstream(sim.feed_dir().parent_path() / "outside.json") << "{}\n";
  EXPECT_THROW(sim.SetFeedFile("../outside.json"), std::runtime_error);
  EXPECT_THROW(sim.SetFeedFile("/etc/passwd"), std::runtime_error);
  EXPECT_THROW(sim.SetFeedFile("missing.json"), std::runtime_error);
  EXPECT_THROW(sim.SetFeedFile(".."), std::runtime_error);
  std::filesystem::remove(sim.feed_dir().parent_path() / "outside.json");
  EXPECT_THROW(sim.Feed(), std::runtime_error);  // still none on offer

  // The third argument fixes the name on offer; without it a generated one is used, as the first
  // test shows.
  EXPECT_EQ(sim.SetFeedContent("{}\n", "a.json", "fixed-name.json"), "fixed-name.json");
  EXPECT_EQ(sim.Feed()["file_uri"], "fixed-name.json");
}

TEST(ZorvikSimTest, TlsModeServesTheSameApiOverHttps) {
  // Declared before the simulator and therefore destroyed after it, so the certificate files exist
  // for as long as the server runs.
  TempDir dir;
  // A self-signed certificate for 127.0.0.1, trusted by the client as its own CA.
  ProcessOptions openssl;
  // The client connects by IP address, so the certificate needs the address as a subjectAltName of
  // type IP; a common name alone is not enough for clients that check the alternative names.
  openssl.args = {"req",
                  "-x509",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:P-256",
                  "-nodes",
                  "-days",
                  "1",
                  "-subj",
                  "/CN=127.0.0.1",
                  "-addext",
                  "subjectAltName=IP:127.0.0.1",
                  "-keyout",
                  dir.str() + "/key.pem",
                  "-out",
                  dir.str() + "/cert.pem"};
  // The existence check comes first, so RunProcess is not called when the binary is absent. Either
  // failure skips the test, since it says nothing about the simulator.
  if (!std::filesystem::exists("/usr/bin/openssl") ||
      RunProcess("/usr/bin/openssl", openssl).exit_code != 0) {
    GTEST_SKIP() << "openssl cannot make a test certificate here";
  }
  ZorvikSim sim({.tls_cert_file = dir.str() + "/cert.pem",
                 .tls_key_file = dir.str() + "/key.pem",
                 .tls_ca_file = dir.str() + "/cert.pem"});
  EXPECT_THAT(sim.base_url(), ::testing::StartsWith("https://127.0.0.1:"));
  std::string file_uri = sim.SetFeedContent("{\"type\":\"ipv4\",\"value\":\"1.2.3.4\"}\n");
  auto client = sim.Client();
  auto head = client->Head(ZorvikSim::DownloadTarget(), KeyHeaders(sim.api_key()));
  ASSERT_TRUE(head) << httplib::to_string(head.error());
  EXPECT_EQ(head->get_header_value("X-File-Uri"), file_uri);
  auto get = client->Get(ZorvikSim::DownloadTarget(), KeyHeaders(sim.api_key()));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "{\"type\":\"ipv4\",\"value\":\"1.2.3.4\"}\n");

  // Speaks plain HTTP to the TLS port. The read timeout of two seconds bounds the wait if the
  // server stays silent.
  httplib::Client plain("http://127.0.0.1:" + std::to_string(sim.port()));
  plain.set_read_timeout(2);
  auto refused = plain.Get(ZorvikSim::DownloadTarget(), KeyHeaders(sim.api_key()));
  // Both a broken connection and an error status count as refusal. The first operand also keeps
  // the second from reading a response that is not there.
  EXPECT_TRUE(!refused || refused->status != 200);
}

TEST(ZorvikSimCommandLineTest, StartupOptionsSetFeedNameAndFaults) {
  TempDir dir;
  std::ofstream(dir.path() / "start.json") << "{\"type\":\"md5\"}\n";
  // The fault given at startup applies to one GET. The HEAD before it does not use it up, the
  // first GET gets 500 and the second gets the feed.
  ZorvikSim sim(
      {.extra_args = {"--feed=" + (dir.path() / "start.json").string(),
                      "--file-uri=start-feed.json", R"(--fault={"endpoint":"get","status":500})"}});
  auto client = sim.Client();
  auto head = client->Head(ZorvikSim::DownloadTarget(), KeyHeaders(sim.api_key()));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->get_header_value("X-File-Uri"), "start-feed.json");
  auto first = client->Get(ZorvikSim::DownloadTarget(), KeyHeaders(sim.api_key()));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 500);
  auto second = client->Get(ZorvikSim::DownloadTarget(), KeyHeaders(sim.api_key()));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "{\"type\":\"md5\"}\n");
}

TEST(ZorvikSimCommandLineTest, RejectedCommandLinesExitWithTwo) {
  TempDir dir;
  std::ofstream(dir.path() / "key.txt") << "file-key\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  // Every case but the first and the last two passes a key, because a missing key is an error of
  // its own and could hide the one being tested. Port 70000 lies above the limit of 65535, and the
  // certificate is refused because its key file is not named.
  const std::vector<Case> cases{
      {{"--port=0"}, 2, "API key is required"},
      {{"--api-key=k", "--port=70000"}, 2, "--port"},
      {{"--api-key=k", "--fault={"}, 2, "--fault"},
      {{"--api-key=k", R"(--fault={"endpoint":"get","file_uri":"x"})"}, 2, "file_uri"},
      {{"--api-key=k", "--feed=" + dir.str() + "/none.json"}, 2, "--feed"},
      {{"--api-key=k", "--tls-cert=" + dir.str() + "/c.pem"}, 2, "--tls-key"},
      {{"--api-key=k", "--listen=0.0.0.0"}, 2, "unknown option --listen"},
      {{"--api-key-file=" + dir.str() + "/nothing"}, 2, "--api-key-file"},
      {{"--help"}, 0, "usage: zorvik-sim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessOptions options;
    options.args = c.args;
    // A command line accepted by mistake would start a server that keeps running, so the time
    // limit turns a hang into a failure.
    options.timeout = std::chrono::seconds(10);
    auto result = RunProcess(ZorvikSimBinary(), options);
    EXPECT_EQ(result.exit_code, c.exit_code);
    // Both streams are searched together, so a case need not say whether its text goes to stdout
    // or stderr.
    EXPECT_THAT(result.out + result.err, HasSubstr(c.message));
  }
}

TEST(ZorvikSimCommandLineTest, KeyCanComeFromAFile) {
  TempDir dir;
  // The line ends in CR LF, yet the request below sends the bare "file-key" and expects 200, so
  // both characters must be stripped when the file is read.
  std::ofstream(dir.path() / "key.txt") << "file-key\r\n";
  ZorvikSim sim({.api_key = "unused-key",
                 .extra_args = {"--api-key-file=" + (dir.path() / "key.txt").string()}});
  sim.SetFeedContent("{}\n");
  auto client = sim.Client();
  auto res = client->Head(ZorvikSim::DownloadTarget(), KeyHeaders("file-key"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace zf::testing
