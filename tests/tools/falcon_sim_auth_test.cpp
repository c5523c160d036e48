// falcon-sim as an oracle for authentication, rate limiting, the envelope and TLS.
#include <gtest/gtest.h>

#include "support/falcon_sim_harness.h"

namespace zf::testing {
namespace {

using nlohmann::json;

// Checks who the simulator lets in: which credentials earn a token, how long that token holds,
// when requests are throttled, and what TLS and start-up demand. A typical test starts its own
// simulator, fetches a token through the harness, sends requests with it and then reads the
// status, headers or request log. PostToken sends a form exactly as given and returns the raw
// result, so refused logins can be inspected too; the result is null when no answer came, so
// callers check it before use.
httplib::Result PostToken(const FalconSim& sim, const std::string& form) {
  return sim.NewClient()->Post("/oauth2/token", form, "application/x-www-form-urlencoded");
}

// Wrong credentials and a wrong grant are told apart: either half of the pair being wrong gives
// 401, while a missing or unsupported grant_type gives 400 even though the credentials are right.
TEST(FalconSimAuthTest, IssuesBearerTokensForTheConfiguredCredentialsOnly) {
  FalconSim sim;
  auto ok = PostToken(sim,
                      "client_id=falcon-sim-test-client&client_secret=falcon-sim-test-secret"
                      "&grant_type=client_credentials");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 201);
  json body = json::parse(ok->body);
  EXPECT_TRUE(body["access_token"].is_string());
  EXPECT_EQ(body["expires_in"], 1799);
  EXPECT_EQ(body["token_type"], "bearer");
  EXPECT_EQ(ok->get_header_value("X-RateLimit-Limit"), "6000");

  struct Case {
    std::string form;
    int status;
  };
  for (const Case& c : {
           Case{
               "client_id=falcon-sim-test-client&client_secret=wrong&grant_type=client_credentials",
               401},
           Case{
               "client_id=other&client_secret=falcon-sim-test-secret&grant_type=client_credentials",
               401},
           Case{"client_id=falcon-sim-test-client&client_secret=falcon-sim-test-secret", 400},
           Case{"client_id=falcon-sim-test-client&client_secret=falcon-sim-test-secret&grant_type="
                "password",
                400},
       }) {
    auto res = PostToken(sim, c.form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.form;
    // A body without `errors` fails here as well: looking it up on a non-const json adds a null,
    // and null counts as empty.
    EXPECT_FALSE(json::parse(res->body)["errors"].empty()) << c.form;
  }
}

TEST(FalconSimAuthTest, EveryApiEndpointNeedsAValidBearerToken) {
  FalconSim sim;
  std::string token = sim.FetchToken();
  for (auto [method, path] : {std::pair{"GET", "/iocs/combined/indicator/v1"},
                              {"GET", "/indicators/aggregates/devices-count/v1?type=md5&value=x"},
                              {"POST", "/iocs/entities/indicators/v1"},
                              {"PATCH", "/iocs/entities/indicators/v1"},
                              {"DELETE", "/iocs/entities/indicators/v1?ids=x"}}) {
    for (const std::string& bad : {std::string(), std::string("not-a-token")}) {
      auto res = sim.Api(method, path, bad, R"({"indicators":[{"id":"x"}]})");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401) << method << " " << path;
      json body = json::parse(res->body);
      EXPECT_EQ(body["errors"][0]["code"], 401);
      EXPECT_TRUE(body["meta"].contains("trace_id"));
    }
  }
  auto res = sim.Api("GET", "/iocs/combined/indicator/v1", token);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The loop sent two requests to each of five paths, but only its first path is the query
  // endpoint, so this log holds those two refusals, in the order of `bad`, and the accepted
  // request.
  auto log = sim.RequestLog("query");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["auth"], "missing");
  EXPECT_EQ(log[1]["auth"], "unknown");
  EXPECT_EQ(log[2]["auth"], "valid");
  EXPECT_EQ(log[2]["token"], 1);
}

// The end of the lifetime is exclusive: with 600 seconds, the token still works at 599 and is
// refused at 600.
TEST(FalconSimAuthTest, TokensExpireAfterTheirLifetimeOnTheSimulatorClock) {
  FalconSimOptions options;
  options.token_lifetime_s = 600;
  FalconSim sim(options);
  std::string first = sim.FetchToken();
  sim.AdvanceClock(599);
  EXPECT_EQ(sim.Api("GET", "/iocs/combined/indicator/v1", first)->status, 200);
  sim.AdvanceClock(1);
  EXPECT_EQ(sim.Api("GET", "/iocs/combined/indicator/v1", first)->status, 401);
  std::string second = sim.FetchToken();
  EXPECT_NE(second, first);
  EXPECT_EQ(sim.Api("GET", "/iocs/combined/indicator/v1", second)->status, 200);
  auto log = sim.RequestLog("query");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1]["auth"], "expired");
  EXPECT_EQ(log[1]["token"], 1);
  EXPECT_EQ(log[2]["token"], 2);

  // The second token was accepted just before on the same clock, so the 401 that follows comes
  // from the revocation and not from its age.
  sim.RevokeTokens();
  EXPECT_EQ(sim.Api("GET", "/iocs/combined/indicator/v1", second)->status, 401);
}

TEST(FalconSimAuthTest, RequestLogKeepsNoSecrets) {
  FalconSim sim;
  std::string token = sim.FetchToken();
  sim.Api("GET", "/iocs/combined/indicator/v1?limit=5", token);
  std::string log = sim.RequestLog().dump();
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find("falcon-sim-test-secret"), std::string::npos);
  auto entries = sim.RequestLog();
  // Entry 0 is the token request and entry 1 the query. Only the secret's value is replaced, so
  // the rest of the form stays readable.
  EXPECT_EQ(
      entries[0]["body"],
      "client_id=falcon-sim-test-client&client_secret=[REDACTED]&grant_type=client_credentials");
  EXPECT_EQ(entries[1]["headers"]["Authorization"], "Bearer [REDACTED]");
  EXPECT_EQ(entries[1]["query"], "limit=5");
  EXPECT_EQ(entries[1]["params"]["limit"][0], "5");
}

// With a limit of 3, the token request takes one and the first query another, leaving 1; the
// second query leaves 0 and the third is refused.
TEST(FalconSimAuthTest, RateLimitAnswers429UntilTheMinuteIsOver) {
  FalconSimOptions options;
  options.rate_limit_per_minute = 3;
  FalconSim sim(options);
  // Starting on a whole minute keeps the next four requests in one window and makes its end
  // predictable: 1893456000 for this time, plus 60.
  sim.SetClock("2030-01-01T00:00:00Z");
  std::string token = sim.FetchToken();  // the token request counts too
  auto first = sim.Api("GET", "/iocs/combined/indicator/v1", token);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("X-RateLimit-Limit"), "3");
  EXPECT_EQ(first->get_header_value("X-RateLimit-Remaining"), "1");
  EXPECT_EQ(sim.Api("GET", "/iocs/combined/indicator/v1", token)->status, 200);
  auto refused = sim.Api("GET", "/iocs/combined/indicator/v1", token);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->get_header_value("X-RateLimit-Remaining"), "0");
  // The window ends at the next whole minute, given as epoch seconds.
  EXPECT_EQ(refused->get_header_value("X-RateLimit-RetryAfter"), "1893456060");
  sim.AdvanceClock(60);
  EXPECT_EQ(sim.Api("GET", "/iocs/combined/indicator/v1", token)->status, 200);
}

TEST(FalconSimAuthTest, ServesTlsWithTheGivenCertificate) {
  // Declared before the simulator, so it is destroyed after it and the certificate files outlast
  // the server.
  TempDir dir;
  TlsCertificate cert = MakeSelfSignedCertificate(dir.path());
  FalconSimOptions options;
  options.tls_cert_file = cert.cert_file;
  options.tls_key_file = cert.key_file;
  FalconSim sim(options);
  EXPECT_TRUE(sim.base_url().starts_with("https://127.0.0.1:"));
  std::string token = sim.FetchToken();
  auto res = sim.Api("GET", "/iocs/combined/indicator/v1", token);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  // A client without TLS must get no healthy answer on this port. Either a failed request or a
  // status other than 200 passes.
  httplib::Client plain("http://127.0.0.1:" + std::to_string(sim.port()));
  plain.set_read_timeout(5);
  auto refused = plain.Get("/_sim/health");
  EXPECT_TRUE(!refused || refused->status != 200);
}

TEST(FalconSimAuthTest, RefusesToStartWithoutCredentialsOrWithBadOptions) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--port=0"},
        std::vector<std::string>{"--client-id=a", "--client-secret=b", "--bogus=1"},
        std::vector<std::string>{"--client-id=a", "--client-secret=b", "--tls-cert=x"},
        std::vector<std::string>{"--client-id=a", "--client-secret=b", "--fault={\"status\":1}"}}) {
    ProcessOptions options;
    options.args = args;
    // Variables inherited from the environment could supply the credentials that the first case
    // leaves out, and the program would then start.
    options.unset_env = {"FALCON_SIM_CLIENT_ID", "FALCON_SIM_CLIENT_SECRET"};
    options.timeout = std::chrono::seconds(10);
    ProcessResult result = RunProcess(ZF_FALCON_SIM_BIN, options);
    EXPECT_EQ(result.exit_code, 1) << args.back();
    EXPECT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find("secret=b"), std::string::npos);
  }
}

}  // namespace
}  // namespace zf::testing
