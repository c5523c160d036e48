#include "rest_client/rest_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "client_fixture.h"

namespace zf::rest {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::RawTestServer;

class RestClientTest : public ClientFixture {};

TEST_F(RestClientTest, AnyStatusIsPassedThroughWithoutRepeating) {
  HttpTestServer& http = Server();
  std::atomic<int> hits{0};
  http.server().Get("/fail", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.status = 500;
    res.set_content("boom", "application/octet-stream");
  });
  http.Start();

  auto r = client_.RequestApi(http.Url("/fail"), {});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "boom");
  EXPECT_FALSE(r.err.has_value());
  EXPECT_EQ(hits, 1);
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_EQ(RetryOutput(), "");
}

TEST_F(RestClientTest, EveryOperationMakesThreeAttemptsAndWaitsAfterEach) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) + "/x";
  struct Outcome {
    int status;
    std::optional<Error> err;
  };
  struct Case {
    std::string name;
    std::function<Outcome()> call;
    std::string retry_lines;
  };
  std::vector<Case> cases = {
      {"RequestApi",
       [&] {
         auto r = client_.RequestApi(url, {});
         EXPECT_TRUE(r.body.empty());
         return Outcome{r.status, r.err};
       },
       "retry: 0 \nretry: 1 \nretry: 2 \n"},
      {"RequestHeader",
       [&] {
         auto r = client_.RequestHeader(url, {});
         EXPECT_TRUE(r.headers.empty());
         return Outcome{r.status, r.err};
       },
       ""},
      {"GetBody",
       [&] {
         auto r = client_.GetBody(url, {});
         EXPECT_EQ(r.body, nullptr);
         return Outcome{r.status, r.err};
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.ClearSleeps();
    std::string before = RetryOutput();
    Outcome out = c.call();
    EXPECT_EQ(out.status, -1);
    ASSERT_TRUE(out.err.has_value());
    EXPECT_TRUE(out.err->message().starts_with("error while fetching data from endpoint : Get \"" +
                                               url + "\": "))
        << out.err->message();
    EXPECT_FALSE(out.err->IsTimeout());
    ASSERT_NE(out.err->cause(), nullptr);
    EXPECT_EQ(clock_.Sleeps(), (Sleeps{5s, 10s, 15s}));
    EXPECT_EQ(RetryOutput().substr(before.size()), c.retry_lines);
  }
}

TEST_F(RestClientTest, RetryCountAndOffsetShapeTheWaits) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) + "/x";
  struct Case {
    std::vector<APIOptions> opts;
    Sleeps sleeps;
    std::string retry_lines;
  };
  for (const auto& c : std::vector<Case>{
           {{SetRetryCount(1)}, {5s}, "retry: 0 \n"},
           {{SetRetryOffset(20s)}, {20s, 40s, 60s}, "retry: 0 \nretry: 1 \nretry: 2 \n"},
           {{SetRetryOffset(10ns), SetRetryCount(2)}, {10ns, 20ns}, "retry: 0 \nretry: 1 \n"},
       }) {
    clock_.ClearSleeps();
    std::string before = RetryOutput();
    auto r = client_.RequestApi(url, c.opts);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(clock_.Sleeps(), c.sleeps);
    EXPECT_EQ(RetryOutput().substr(before.size()), c.retry_lines);
  }
}

TEST_F(RestClientTest, RetryCountBelowOneMakesNoAttemptAndSaysSo) {
  HttpTestServer& http = Server();
  std::atomic<int> hits{0};
  http.server().Get("/x", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  http.Start();
  auto r = client_.RequestApi(http.Url("/x"), {SetRetryCount(0)});
  EXPECT_EQ(r.status, -1);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->message(),
            "error while fetching data from endpoint : no attempt made (retry count 0)");
  EXPECT_EQ(hits, 0);
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(RestClientTest, PreparationFailureReturnsStatusZero) {
  auto api = client_.RequestApi("ftp://127.0.0.1/x", {});
  EXPECT_EQ(api.status, 0);
  ASSERT_TRUE(api.err.has_value());
  EXPECT_EQ(api.err->message(),
            "error while fetching data from endpoint : unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(client_.RequestHeader("no scheme", {}).status, 0);
  EXPECT_EQ(client_.GetBody("http://h/x", {SetMethod("a b")}).status, 0);
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_EQ(RetryOutput(), "");
}

TEST_F(RestClientTest, TimeoutEndsTheCallAtOnceWith408) {
  HttpTestServer& http = Server();
  std::atomic<int> hits{0};
  http.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    gate_.Wait();
    res.set_content("late", "text/plain");
  });
  http.Start();

  auto api = client_.RequestApi(http.Url("/slow"), {TimeLimit(500ms)});
  EXPECT_EQ(api.status, 408);
  EXPECT_FALSE(api.err.has_value());
  auto head = client_.RequestHeader(http.Url("/slow"), {TimeLimit(500ms)});
  EXPECT_EQ(head.status, 408);
  EXPECT_FALSE(head.err.has_value());
  auto body = client_.GetBody(http.Url("/slow"), {TimeLimit(500ms)});
  EXPECT_EQ(body.status, 408);
  EXPECT_EQ(body.body, nullptr);
  EXPECT_FALSE(body.err.has_value());

  EXPECT_LE(hits, 3);  // a slow machine may time out before the handler runs
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_EQ(RetryOutput(), "");
}

TEST_F(RestClientTest, TimeoutIsRepeatedWhenAskedAndKeptAsTheCause) {
  HttpTestServer& http = Server();
  std::atomic<int> hits{0};
  http.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    gate_.Wait();
    res.set_content("late", "text/plain");
  });
  http.Start();

  auto r = client_.RequestApi(http.Url("/slow"), {TimeLimit(500ms), SetRetryOnTimeout(true)});
  EXPECT_EQ(r.status, -1);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_TRUE(r.err->IsTimeout());
  EXPECT_TRUE(r.err->message().starts_with("error while fetching data from endpoint : Get \""))
      << r.err->message();
  EXPECT_LE(hits, 3);  // a slow machine may time out before the handler runs
  EXPECT_EQ(clock_.Sleeps(), (Sleeps{5s, 10s, 15s}));
  EXPECT_EQ(RetryOutput(), "retry: 0 \nretry: 1 \nretry: 2 \n");
}

TEST_F(RestClientTest, StreamAfterATimedOutFirstAttempt) {
  HttpTestServer& http = Server();
  std::atomic<int> hits{0};
  http.server().Get("/feed", [&](const httplib::Request&, httplib::Response& res) {
    if (hits++ == 0) gate_.Wait();
    res.set_content("line1\nline2\n", "application/octet-stream");
  });
  http.Start();

  auto r = client_.GetBody(http.Url("/feed"), {TimeLimit(1s), SetRetryOnTimeout(true)});
  ASSERT_EQ(r.status, 200);
  ASSERT_NE(r.body, nullptr);
  EXPECT_EQ(ReadAll(*r.body), "line1\nline2\n");
  r.body->Close();
  EXPECT_EQ(clock_.Sleeps(), (Sleeps{5s}));
  EXPECT_EQ(RetryOutput(), "");  // only RequestApi announces repeats
}

// A server that drops the first connection without an answer and then answers: the layer
// must send the second attempt exactly like the first.
struct DropFirstServer {
  RawTestServer raw{[](int index, const std::string&) -> std::optional<std::string> {
    if (index == 0) return std::nullopt;
    return RawTestServer::Reply("done");
  }};
};

TEST_F(RestClientTest, RepeatsCarryTheCompleteBodyAndTheSameHeaders) {
  const std::string json = "{\"resources\":[" + std::string(3000, 'x') + "]}";
  struct Case {
    std::string name;
    std::function<int(const std::string& url)> call;
    std::string body;
    std::string content_type;
  };
  std::vector<Case> cases = {
      {"json through RequestApi",
       [&](const std::string& url) {
         auto r = client_.RequestApi(
             url, {SetMethod("PATCH"), SetBearerToken("tok"), SetJsonPayload(json),
                   SetUserAgent("zorvik-curatedfeed/1.0"), SetContentType("text/plain")});
         EXPECT_EQ(r.body, "done");
         return r.status;
       },
       json, "application/json"},
      {"form through RequestApi",
       [&](const std::string& url) {
         auto r = client_.RequestApi(
             url, {SetMethod("POST"),
                   SetPostPayload(BytesPayload(
                       "client_id=a&client_secret=b%26c&grant_type=client_credentials")),
                   SetContentType("application/x-www-form-urlencoded")});
         return r.status;
       },
       "client_id=a&client_secret=b%26c&grant_type=client_credentials",
       "application/x-www-form-urlencoded"},
      {"json through GetBody",
       [&](const std::string& url) {
         auto r = client_.GetBody(url, {SetMethod("POST"), SetApiKey("k"), SetJsonPayload(json)});
         if (r.body) {
           EXPECT_EQ(ReadAll(*r.body), "done");
         }
         return r.status;
       },
       json, "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DropFirstServer server;
    clock_.ClearSleeps();
    EXPECT_EQ(c.call(server.raw.Url("/iocs?a=1")), 200);
    auto requests = server.raw.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], requests[1]);
    EXPECT_TRUE(requests[1].ends_with("\r\n\r\n" + c.body));
    EXPECT_NE(requests[1].find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(requests[1].find("Content-Type: " + c.content_type + "\r\n"), std::string::npos);
    EXPECT_EQ(requests[1].find("Expect:"), std::string::npos);
    EXPECT_EQ(clock_.Sleeps(), (Sleeps{5s}));
  }
}

TEST_F(RestClientTest, RequestGoesOutWithTheHeadersInOrder) {
  RawTestServer raw([](int, const std::string&) { return RawTestServer::Reply("ok"); });
  auto r = client_.RequestApi(
      raw.Url("/x"),
      {SetMethod("delete"), SetApiKey("key"), SetBearerToken("tok"), SetIngressTraceID("in"),
       SetTraceID("tr"), SetUserAgent("zorvik-curatedfeed/1.0"), SetQueryParams("??ids=1&ids=2"),
       SetHeaderFields({{"X-Request-Id", "exact"}, {"x-extra", ""}})});
  ASSERT_EQ(r.status, 200);
  auto requests = raw.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& wire = requests[0];
  EXPECT_TRUE(wire.starts_with("DELETE /x?ids=1&ids=2 HTTP/1.1\r\n")) << wire;
  std::vector<std::string> expected_in_order = {"X-Api-Key: key\r\n",
                                                "X-Trace-Id: tr\r\n",
                                                "X-Request-Id: exact\r\n",
                                                "Authorization: Bearer tok\r\n",
                                                "X-Request-ID: in\r\n",
                                                "User-Agent: zorvik-curatedfeed/1.0\r\n",
                                                "x-extra:\r\n"};
  std::size_t at = 0;
  for (const auto& line : expected_in_order) {
    auto found = wire.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << wire;
    at = found + line.size();
  }
  EXPECT_EQ(wire.find("Accept:"), std::string::npos);
  EXPECT_EQ(wire.find("Content-Type"), std::string::npos);
  EXPECT_EQ(wire.find("Content-Length"), std::string::npos);
}

TEST_F(RestClientTest, HeaderThatWouldSplitTheRequestNeverReachesTheNetwork) {
  RawTestServer raw([](int, const std::string&) { return RawTestServer::Reply("ok"); });
  auto r = client_.RequestApi(raw.Url("/x"), {SetBearerToken("tok\r\nX-Injected: yes")});
  EXPECT_EQ(r.status, -1);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_NE(r.err->message().find("invalid header field value for \"Authorization\""),
            std::string::npos);
  EXPECT_EQ(r.err->message().find("Injected"), std::string::npos);
  EXPECT_TRUE(raw.Requests().empty());
  EXPECT_EQ(clock_.Sleeps(), (Sleeps{5s, 10s, 15s}));
}

TEST_F(RestClientTest, RequestHeaderJoinsRepeatedHeadersUnderCanonicalNames) {
  HttpTestServer& http = Server();
  std::atomic<int> gets{0};
  auto handler = [&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET") ++gets;
    res.set_header("X-File-Uri", "a");
    res.set_header("x-file-uri", "b");
    res.set_header("x-lower", "v");
    res.set_content(std::string(1 << 20, 'z'), "application/octet-stream");
  };
  http.server().Get("/feed", handler);
  http.Start();

  for (const char* method : {"HEAD", "GET"}) {
    SCOPED_TRACE(method);
    auto r = client_.RequestHeader(http.Url("/feed"), {SetMethod(method), SetApiKey("k")});
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.err.has_value());
    EXPECT_EQ(r.headers["X-File-Uri"], "a b");
    EXPECT_EQ(r.headers["X-Lower"], "v");
    EXPECT_FALSE(r.headers.contains("x-lower"));
  }
  EXPECT_EQ(gets, 1);
}

TEST_F(RestClientTest, QueryStringArrivesWithOneQuestionMark) {
  HttpTestServer& http = Server();
  // The handler runs on a server thread; the lock makes the hand-over visible to TSan, which
  // does not see the ordering the socket gives.
  std::mutex mutex;
  std::string target;
  http.server().Get("/q", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    target = req.target;
    res.set_content("ok", "text/plain");
  });
  http.Start();
  auto r = client_.RequestApi(http.Url("/q"), {SetQueryParams("??a=1")});
  EXPECT_EQ(r.status, 200);
  std::lock_guard lock(mutex);
  EXPECT_EQ(target, "/q?a=1");
}

TEST_F(RestClientTest, GzipAnswerIsDecoded) {
  static const unsigned char kGzip[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x02, 0x03, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57,
                                        0x48, 0xaf, 0xca, 0x2c, 0xe0, 0x02, 0x00, 0x39,
                                        0x7c, 0x63, 0x56, 0x0b, 0x00, 0x00, 0x00};
  HttpTestServer& http = Server();
  std::mutex mutex;  // see QueryStringArrivesWithOneQuestionMark
  std::string accept_encoding;
  http.server().Get("/gz", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    accept_encoding = req.get_header_value("Accept-Encoding");
    res.set_header("Content-Encoding", "gzip");
    res.set_content(std::string(reinterpret_cast<const char*>(kGzip), sizeof kGzip),
                    "application/octet-stream");
  });
  http.Start();

  auto api = client_.RequestApi(http.Url("/gz"), {});
  EXPECT_EQ(api.status, 200);
  EXPECT_EQ(api.body, "hello gzip\n");
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(accept_encoding.find("gzip"), std::string::npos);
  }
  auto stream = client_.GetBody(http.Url("/gz"), {});
  ASSERT_NE(stream.body, nullptr);
  EXPECT_EQ(ReadAll(*stream.body, 3), "hello gzip\n");
  std::lock_guard lock(mutex);  // orders the handler's second write before the string goes
}

TEST_F(RestClientTest, RedirectsAreFollowedUpToTen) {
  HttpTestServer& http = Server();
  std::atomic<int> loops{0};
  http.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/new", 302);
  });
  http.server().Get("/new", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-File-Uri", "feed.json");
    res.set_content("landed", "text/plain");
  });
  http.server().Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
    ++loops;
    res.set_redirect("/loop", 307);
  });
  http.Start();

  auto api = client_.RequestApi(http.Url("/old"), {});
  EXPECT_EQ(api.status, 200);
  EXPECT_EQ(api.body, "landed");
  auto head = client_.RequestHeader(http.Url("/old"), {});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["X-File-Uri"], "feed.json");
  EXPECT_FALSE(head.headers.contains("Location"));

  auto loop = client_.RequestApi(http.Url("/loop"), {SetRetryCount(1)});
  EXPECT_EQ(loop.status, -1);
  ASSERT_TRUE(loop.err.has_value());
  EXPECT_NE(loop.err->message().find("redirects"), std::string::npos) << loop.err->message();
  EXPECT_EQ(loops, 11);
}

TEST_F(RestClientTest, BodyCutShortIsAReadErrorWithTheStatus) {
  RawTestServer raw([](int, const std::string&) -> std::optional<std::string> {
    return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
  });
  auto r = client_.RequestApi(raw.Url("/x"), {});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
  ASSERT_TRUE(r.err.has_value());
  EXPECT_TRUE(r.err->message().starts_with("error reading resp body : ")) << r.err->message();
  EXPECT_EQ(raw.Requests().size(), 1u);
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(RestClientTest, StreamReadPastTheTimeLimitFailsWithATimeout) {
  HttpTestServer& http = Server();
  http.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](std::size_t, httplib::DataSink& sink) {
                                       sink.write("first", 5);
                                       gate_.Wait();
                                       sink.done();
                                       return true;
                                     });
  });
  http.Start();

  auto r = client_.GetBody(http.Url("/stall"), {TimeLimit(1s)});
  ASSERT_EQ(r.status, 200);
  ASSERT_NE(r.body, nullptr);
  char buffer[64];
  auto first = r.body->Read(buffer, sizeof buffer);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::string(buffer, *first), "first");
  auto started = std::chrono::steady_clock::now();
  auto next = r.body->Read(buffer, sizeof buffer);
  ASSERT_FALSE(next.has_value());
  EXPECT_TRUE(next.error().IsTimeout()) << next.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // The failure sticks, and closing after it is harmless.
  EXPECT_FALSE(r.body->Read(buffer, sizeof buffer).has_value());
  r.body->Close();
  r.body->Close();
  EXPECT_FALSE(r.body->Read(buffer, sizeof buffer).has_value());
}

TEST_F(RestClientTest, LargeStreamArrivesWholeThroughTheBoundedBuffer) {
  constexpr std::size_t kSize = 24 * 1024 * 1024 + 17;
  auto byte_at = [](std::size_t i) { return static_cast<char>((i * 131 + i / 7) & 0xff); };
  HttpTestServer& http = Server();
  http.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kSize, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::string chunk(std::min<std::size_t>(length, 100000), '\0');
                               for (std::size_t i = 0; i < chunk.size(); ++i)
                                 chunk[i] = byte_at(offset + i);
                               return sink.write(chunk.data(), chunk.size());
                             });
  });
  http.Start();

  auto r = client_.GetBody(http.Url("/big"), {});
  ASSERT_EQ(r.status, 200);
  std::size_t total = 0;
  std::size_t mismatches = 0;
  char buffer[7000];
  while (true) {
    auto n = r.body->Read(buffer, sizeof buffer);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    if (*n == 0) break;
    for (std::size_t i = 0; i < *n; ++i) mismatches += buffer[i] != byte_at(total + i);
    total += *n;
  }
  EXPECT_EQ(total, kSize);
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(RestClientTest, ClosingAStreamEarlyAbortsTheTransfer) {
  HttpTestServer& http = Server();
  std::atomic<int> providers_done{0};
  http.server().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream",
        [](std::size_t, httplib::DataSink& sink) {
          std::string chunk(64 * 1024, 'e');
          return sink.write(chunk.data(), chunk.size());
        },
        [&](bool) { ++providers_done; });
  });
  http.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  http.Start();

  for (bool explicit_close : {true, false}) {
    auto r = client_.GetBody(http.Url("/endless"), {});
    ASSERT_EQ(r.status, 200);
    char buffer[10000];
    std::size_t got = 0;
    while (got < 500000) {
      auto n = r.body->Read(buffer, sizeof buffer);
      ASSERT_TRUE(n.has_value() && *n > 0);
      got += *n;
    }
    if (explicit_close) r.body->Close();
    r.body.reset();
  }
  // The server notices the closed connections and the client is free for the next call.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (providers_done < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(providers_done, 2);
  EXPECT_EQ(client_.RequestApi(http.Url("/ok"), {}).body, "ok");
}

TEST_F(RestClientTest, ConnectionsAreReusedOnlyUnderTheSameSettings) {
  HttpTestServer& http = Server();
  http.server().Get("/port", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
  http.Start();
  auto port = [&](std::vector<APIOptions> opts) {
    return client_.RequestApi(http.Url("/port"), opts).body;
  };

  std::string first = port({});
  EXPECT_EQ(port({SetTimeout(60), SetConnectTimeout(60), SetUserAgent("other")}), first);
  // Different dialling settings never share a connection.
  std::string with_probes = port({SetKeepAlive(30s)});
  EXPECT_NE(with_probes, first);
  EXPECT_EQ(port({SetKeepAlive(30s)}), with_probes);
  std::string fresh1 = port({SetDisableKeepAlive(true)});
  std::string fresh2 = port({SetDisableKeepAlive(true)});
  EXPECT_NE(fresh1, first);
  EXPECT_NE(fresh1, fresh2);
}

TEST_F(RestClientTest, DebugTracesToStandardErrorWithoutSecrets) {
  HttpTestServer& http = Server();
  http.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  http.Start();
  ::testing::internal::CaptureStderr();
  auto r = client_.RequestApi(
      http.Url("/x"), {SetDebug(true), SetBearerToken("s3cr3t-token"), SetApiKey("k3y-value")});
  std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(trace.find("> GET /x HTTP/1.1"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Authorization: [redacted]"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("s3cr3t-token"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("k3y-value"), std::string::npos) << trace;

  ::testing::internal::CaptureStderr();
  client_.RequestApi(http.Url("/x"), {SetBearerToken("s3cr3t-token")});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zf::rest
