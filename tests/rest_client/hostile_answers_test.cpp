// Answers of a server that tries to take credentials elsewhere or to exhaust the client:
// redirects across origins and schemes, bodies that expand without bound, bodies that stall.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "client_fixture.h"
#include "rest_client/redirects.h"
#include "support/gzip_bomb.h"

namespace zf::rest {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::HttpTestServer;

// What one server saw of the credentials sent to it.
struct Seen {
  // Handlers run on server threads while the test reads from its own, so both sides take this
  // lock.
  std::mutex mutex;
  std::vector<std::string> api_keys, authorizations;
  int hits = 0;
  // Both lists grow with each hit, so index i is the same request in each. A header that was not
  // sent is recorded as an empty string.
  void Record(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    ++hits;
    api_keys.push_back(req.get_header_value("X-Api-Key"));
    authorizations.push_back(req.get_header_value("Authorization"));
  }
};

class RedirectTest : public ClientFixture {
 protected:
  // A second origin (another port) that records what arrives.
  HttpTestServer& Elsewhere(Seen& seen) {
    // The reference stays valid when more servers are added: the fixture's vector holds
    // unique_ptrs, so growth moves the pointers and not the servers.
    HttpTestServer& other = Server();
    auto handler = [&seen](const httplib::Request& req, httplib::Response& res) {
      seen.Record(req);
      res.set_content("elsewhere", "text/plain");
    };
    other.server().Get("/landing", handler);
    // POST is answered too, so that a request wrongly forwarded with its body would be counted as
    // a hit and not vanish in a 404.
    other.server().Post("/landing", handler);
    other.Start();
    return other;
  }
};

TEST_F(RedirectTest, SameOriginKeepsTheCredentialsAnotherOriginLosesThem) {
  Seen seen_here, seen_there;
  HttpTestServer& there = Elsewhere(seen_there);
  // Handlers of `here` never touch `there`, which the fixture may destroy first.
  const std::string there_landing = there.Url("/landing");
  HttpTestServer& here = Server();
  here.server().Get("/same", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/landing", 302);
  });
  here.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    seen_here.Record(req);
    res.set_content("here", "text/plain");
  });
  here.server().Get("/away", [there_landing](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(there_landing, 302);
  });
  // The same port under another host name is another origin too.
  here.server().Get("/other-host", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(here.Url("/landing", "localhost"), 307);
  });
  here.Start();

  const std::vector<APIOptions> secret = {SetApiKey("K-123"), SetBearerToken("T-456")};
  auto same = client_.RequestApi(here.Url("/same"), secret);
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body, "here");
  auto away = client_.RequestApi(here.Url("/away"), secret);
  EXPECT_EQ(away.status, 200);
  EXPECT_EQ(away.body, "elsewhere");
  // The header-only call follows redirects on its own path through the client, so it has to drop
  // the credentials as well.
  auto head = client_.RequestHeader(here.Url("/away"), secret);
  EXPECT_EQ(head.status, 200);
  auto other_host = client_.RequestApi(here.Url("/other-host"), secret);
  EXPECT_EQ(other_host.status, 200);

  std::lock_guard lock_here(seen_here.mutex), lock_there(seen_there.mutex);
  // Only /landing records. Hit 0 came from /same and keeps the credentials; hit 1 came through
  // "localhost", which reaches the same server but counts as another origin.
  ASSERT_EQ(seen_here.hits, 2);
  EXPECT_EQ(seen_here.api_keys[0], "K-123");
  EXPECT_EQ(seen_here.authorizations[0], "Bearer T-456");
  EXPECT_EQ(seen_here.api_keys[1], "") << "localhost is not 127.0.0.1";
  EXPECT_EQ(seen_here.authorizations[1], "");
  // One hit from RequestApi and one from RequestHeader.
  ASSERT_EQ(seen_there.hits, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(seen_there.api_keys[i], "");
    EXPECT_EQ(seen_there.authorizations[i], "");
  }
}

// A 307 asks for the same method and body again, so following it here would hand the client secret
// to the other server. The call has to fail before anything is sent there.
TEST_F(RedirectTest, ARequestWithABodyIsNeverSentToAnotherOrigin) {
  Seen seen_there;
  HttpTestServer& there = Elsewhere(seen_there);
  const std::string there_landing = there.Url("/landing");
  HttpTestServer& here = Server();
  std::atomic<int> token_hits{0};
  here.server().Post("/oauth2/token",
                     [&token_hits, there_landing](const httplib::Request&, httplib::Response& res) {
                       ++token_hits;
                       res.set_redirect(there_landing, 307);
                     });
  here.Start();

  auto r =
      client_.RequestApi(here.Url("/oauth2/token"),
                         {SetMethod("POST"), SetContentType("application/x-www-form-urlencoded"),
                          SetPostPayload(BytesPayload("client_secret=S-789"))});
  // No final answer exists for a refused redirect, so the status is -1 and the reason is in err.
  EXPECT_EQ(r.status, -1);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_THAT(r.err->message(),
              HasSubstr("redirect of a POST request with a body to another origin refused"));
  EXPECT_EQ(token_hits, 1) << "a refused redirect is not repeated";
  EXPECT_TRUE(clock_.Sleeps().empty());
  std::lock_guard lock(seen_there.mutex);
  EXPECT_EQ(seen_there.hits, 0);
}

// Checks the redirect rules directly, without a server. The starting request carries the default
// port in its URL and a lower-case "authorization" name, so origins must be compared in normalized
// form and headers removed regardless of case.
TEST(RedirectRules, Table) {
  PreparedRequest get;
  get.method = "GET";
  get.url = "https://api.example:443/feeds?x=1";
  get.headers.Set("X-Api-Key", "k");
  get.headers.Set("authorization", "Bearer t");
  get.headers.Set("User-Agent", "ua");
  // A copy of `get`, so it carries the same credentials and also has something to lose.
  PreparedRequest post = get;
  post.method = "POST";
  post.body = "form";
  post.headers.Set("Content-Type", "application/x-www-form-urlencoded");

  struct Case {
    std::string name;
    // Points to `get` or `post` above, so the rows share the starting requests. RedirectedRequest
    // must leave them unchanged for the rows that follow.
    const PreparedRequest* from;
    int status;
    std::string target;
    std::string error;  // empty: followed
    std::string method;
    // Checked only for rows that are followed; a row with an error text skips this and the method.
    bool keeps_credentials;
  };
  const std::vector<Case> cases = {
      {"same origin", &get, 302, "https://API.example/other", "", "GET", true},
      {"default port written out", &get, 301, "https://api.example:443/o", "", "GET", true},
      {"other host", &get, 302, "https://evil.example/o", "", "GET", false},
      {"other port", &get, 307, "https://api.example:8443/o", "", "GET", false},
      {"user info dropped", &get, 302, "https://u:p@evil.example/o", "", "GET", false},
      {"https to http", &get, 302, "http://api.example/o", "redirect from https to http refused",
       "", false},
      {"other scheme", &get, 302, "ftp://api.example/o", "only http and https are followed", "",
       false},
      {"post same origin 307", &post, 307, "https://api.example/t", "", "POST", true},
      {"post same origin 303", &post, 303, "https://api.example/t", "", "GET", true},
      {"post other origin", &post, 307, "https://evil.example/t",
       "redirect of a POST request with a body to another origin refused", "", false},
  };
  for (const auto& c : cases) {
    // Adds the row's name to any failure below, which would otherwise show only the line in the
    // loop.
    SCOPED_TRACE(c.name);
    auto next = RedirectedRequest(*c.from, c.status, c.target);
    if (!c.error.empty()) {
      ASSERT_FALSE(next);
      EXPECT_THAT(next.error().message(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->method, c.method);
    // A 303 turns the POST into a GET, and the body must go with it. A 307 keeps both.
    EXPECT_EQ(next->body.has_value(), c.method == "POST");
    EXPECT_EQ(next->headers.ContainsIgnoringCase("X-Api-Key"), c.keeps_credentials);
    EXPECT_EQ(next->headers.ContainsIgnoringCase("Authorization"), c.keeps_credentials);
    // Removal is selective: headers that carry no credentials survive a change of origin.
    EXPECT_TRUE(next->headers.ContainsIgnoringCase("User-Agent"));
    // User info in a redirect target, such as "u:p@", must not end up in the next URL.
    EXPECT_EQ(next->url.find('@'), std::string::npos) << next->url;
  }
  // An origin is written with scheme and host in lower case and the port spelled out, here 80 for
  // http, so two origins can be compared as plain strings.
  EXPECT_EQ(OriginOf("HTTP://Example.COM/x"), "http://example.com:80");
  // The base path /a/b has the directory /a/, and ".." steps up to the root, which gives /c. The
  // query of the base is not carried over.
  EXPECT_EQ(ResolveLocation("http://h:1/a/b?q", "../c"), "http://h:1/c");
  // A 304 is in the 3xx range but means "not modified", so it is no redirect even when a target is
  // given.
  EXPECT_FALSE(IsRedirect(304, "http://h/"));
  EXPECT_FALSE(IsRedirect(302, ""));
}

class BodyLimitTest : public ClientFixture {};

TEST_F(BodyLimitTest, ADecompressedBodyOverTheLimitFailsTheCall) {
  // Static, so the handler below can use it without a capture. It expands to 8 MiB.
  static const std::string bomb = testing::GzipBomb(8 << 20);
  HttpTestServer& http = Server();
  http.server().Get("/bomb", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(bomb, "application/json");
  });
  http.Start();
  // The compressed form is far below the 1 MiB limit used next, so the limit can only be hit by
  // counting bytes after decompression.
  ASSERT_LT(bomb.size(), 64u * 1024);

  auto capped = client_.RequestApi(http.Url("/bomb"), {SetMaxBodySize(1 << 20)});
  // The status had already arrived when the limit was hit, so it stays 200. Callers must look at
  // err, and the part read so far is not handed out.
  EXPECT_EQ(capped.status, 200);
  ASSERT_TRUE(capped.err.has_value());
  EXPECT_THAT(capped.err->message(), HasSubstr("response body larger than 1048576 bytes"));
  EXPECT_TRUE(capped.body.empty());

  // GetBody returns before the body has been read, so the stream exists and the limit shows up
  // later as a failed Read.
  auto stream = client_.GetBody(http.Url("/bomb"), {SetMaxBodySize(1 << 20)});
  ASSERT_TRUE(stream.body);
  std::string buffer(1 << 16, '\0');
  Result<std::size_t> n = 0;
  std::size_t total = 0;
  while ((n = stream.body->Read(buffer.data(), buffer.size())) && *n > 0) total += *n;
  // The loop ends on an error or on 0 bytes, the normal end. An error is required here, and the
  // bytes given out before it may not exceed the limit.
  ASSERT_FALSE(n);
  EXPECT_LE(total, std::size_t{1} << 20);

  // A limit of 0 switches the check off, so all 8 MiB arrive.
  auto whole = client_.RequestApi(http.Url("/bomb"), {SetMaxBodySize(0)});
  EXPECT_FALSE(whole.err.has_value());
  EXPECT_EQ(whole.body.size(), std::size_t{8} << 20);
  EXPECT_EQ(DefaultAPIParams().max_body_size, 64 << 20);
}

TEST_F(BodyLimitTest, AStalledBodyEndsTheAttemptWithoutAnOverallLimit) {
  HttpTestServer& http = Server();
  http.server().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain",
                                     [this](std::size_t offset, httplib::DataSink& sink) {
                                       // The first call sends 5 bytes, so the client gets a status
                                       // and a body that has begun. The next call has offset 5 and
                                       // blocks on the gate until the fixture opens it or 20
                                       // seconds pass.
                                       if (offset == 0) {
                                         sink.write("start", 5);
                                         return true;
                                       }
                                       gate_.Wait(std::chrono::seconds(20));
                                       return false;
                                     });
  });
  http.Start();
  const auto started = std::chrono::steady_clock::now();
  // SetTimeout(0) removes the overall limit, which leaves the stall limit as the only one that can
  // end this call.
  auto stream = client_.GetBody(http.Url("/stall"), {SetTimeout(0), SetStallLimit(1024, 1s)});
  ASSERT_TRUE(stream.body) << (stream.err ? stream.err->message() : "");
  std::string buffer(64, '\0');
  Result<std::size_t> n = 0;
  // The first reads may deliver "start"; the loop goes on until a Read fails or reports the end.
  while ((n = stream.body->Read(buffer.data(), buffer.size())) && *n > 0) {
  }
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().IsTimeout()) << n.error().message();
  // Measured in real time. The bound lies above the 1s stall limit and below the 20s gate, so a
  // body ended by the server giving up would not pass.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace zf::rest
