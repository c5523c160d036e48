#include "rest_client/prepared_request.h"

#include <gtest/gtest.h>

#include "rest_client/http_headers.h"
#include "test_servers.h"

namespace zf::rest {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using Headers = std::vector<HeaderList::Entry>;

PreparedRequest Prepare(std::string_view endpoint, const std::vector<APIOptions>& opts) {
  auto prepared = PrepareRequest(endpoint, opts);
  EXPECT_TRUE(prepared.has_value()) << prepared.error().message();
  return prepared ? std::move(*prepared) : PreparedRequest{};
}

TEST(PrepareRequestTest, QueryStringLosesItsLeadingQuestionMarks) {
  struct Case {
    std::string query;
    std::string url;
  };
  for (const auto& c : std::vector<Case>{
           {"", "http://h/x"},
           {"a=1", "http://h/x?a=1"},
           {"??a=1", "http://h/x?a=1"},
           {"?a=1?b", "http://h/x?a=1?b"},
           {"???", "http://h/x?"},
       }) {
    EXPECT_EQ(Prepare("http://h/x", {SetQueryParams(c.query)}).url, c.url) << c.query;
  }
}

TEST(PrepareRequestTest, JsonPayloadWinsAndForcesJsonContentType) {
  auto form = BytesPayload("a=1");
  auto json = Prepare("http://h/x", {SetContentType("text/plain"), SetPostPayload(form),
                                     SetJsonPayload("{\"k\":1}")});
  EXPECT_EQ(json.body, "{\"k\":1}");
  EXPECT_EQ(json.headers.entries(), (Headers{{"Content-Type", "application/json"}}));

  auto posted = Prepare("http://h/x", {SetPostPayload(form), SetContentType("text/plain")});
  EXPECT_EQ(posted.body, "a=1");
  EXPECT_EQ(posted.headers.entries(), (Headers{{"Content-Type", "text/plain"}}));

  auto empty_form = Prepare("http://h/x", {SetPostPayload(BytesPayload(""))});
  EXPECT_EQ(empty_form.body, "");
  EXPECT_FALSE(Prepare("http://h/x", {}).body.has_value());
}

TEST(PrepareRequestTest, HeadersFollowTheStepsInOrder) {
  auto r = Prepare("http://h/x", {
                                     SetHeaderFields({{"X-Extra", "e"}, {"content-type", "lower"}}),
                                     SetUserAgent("ua/1"),
                                     SetIngressTraceID("incoming"),
                                     SetContentType("text/csv"),
                                     SetBearerToken("tok"),
                                     SetTraceID("trace"),
                                     SetApiKey("key"),
                                     SetBasicAuth("user", "pw"),
                                 });
  // Basic authorisation comes first and the bearer token replaces it in place; names of the
  // fixed headers are canonical, the incoming trace id and extra headers keep their spelling.
  EXPECT_EQ(r.headers.entries(), (Headers{
                                     {"Authorization", "Bearer tok"},
                                     {"X-Api-Key", "key"},
                                     {"X-Trace-Id", "trace"},
                                     {"X-Request-Id", "trace"},
                                     {"Content-Type", "text/csv"},
                                     {"X-Request-ID", "incoming"},
                                     {"User-Agent", "ua/1"},
                                     {"X-Extra", "e"},
                                     {"content-type", "lower"},
                                 }));
  EXPECT_FALSE(r.header_error.has_value());
}

TEST(PrepareRequestTest, ExtraHeaderWithTheExactNameReplacesAnEarlierOne) {
  auto r = Prepare("http://h/x", {SetUserAgent("ua/1"), SetContentType("text/csv"),
                                  SetHeaderFields({{"User-Agent", "custom"}})});
  EXPECT_EQ(r.headers.entries(), (Headers{{"Content-Type", "text/csv"}, {"User-Agent", "custom"}}));
}

TEST(PrepareRequestTest, BasicAuthorisationFromUserOrPassword) {
  EXPECT_EQ(Prepare("http://h/x", {SetBasicAuth("Aladdin", "open sesame")}).headers.entries(),
            (Headers{{"Authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}}));
  EXPECT_EQ(Prepare("http://h/x", {SetBasicAuth("", "pw")}).headers.entries(),
            (Headers{{"Authorization", "Basic OnB3"}}));
  EXPECT_EQ(Prepare("http://h/x", {SetBasicAuth("ab", "")}).headers.entries(),
            (Headers{{"Authorization", "Basic YWI6"}}));
}

TEST(PrepareRequestTest, MethodIsUpperCaseAndDefaultsToGet) {
  EXPECT_EQ(Prepare("http://h/x", {}).method, "GET");
  EXPECT_EQ(Prepare("http://h/x", {SetMethod("post")}).method, "POST");
  EXPECT_EQ(Prepare("http://h/x", {[](APIParams& p) { p.method = "head"; }}).method, "HEAD");
}

TEST(PrepareRequestTest, MalformedRequestsFailWithTheFetchError) {
  struct Case {
    std::string endpoint;
    std::vector<APIOptions> opts;
    std::string cause;
  };
  for (const auto& c : std::vector<Case>{
           {"127.0.0.1:8080/x", {}, "parse \"127.0.0.1:8080/x\""},
           {"http://[::1/x", {}, "parse \"http://[::1/x\""},
           {"http://user:secret@h/x y", {}, "parse \"http://user:xxxxx@h/x y\""},
           {"ftp://h/x", {}, "unsupported protocol scheme \"ftp\""},
           {"file:///etc/passwd", {}, "unsupported protocol scheme \"file\""},
           {"http://h/x", {SetMethod("GE T")}, "net/http: invalid method \"GE T\""},
           {"http://h/x", {SetQueryParams("a=1\r\nX: y")}, "parse \"http://h/x?a=1"},
       }) {
    auto prepared = PrepareRequest(c.endpoint, c.opts);
    ASSERT_FALSE(prepared.has_value()) << c.endpoint;
    EXPECT_TRUE(prepared.error().message().starts_with(
        "error while fetching data from endpoint : " + c.cause))
        << prepared.error().message();
    EXPECT_EQ(prepared.error().message().find("secret"), std::string::npos);
  }
}

TEST(PrepareRequestTest, HeaderThatWouldSplitTheRequestIsRefusedWithoutShowingIt) {
  auto r = Prepare("http://h/x", {SetBearerToken("tok\r\nX-Injected: 1")});
  ASSERT_TRUE(r.header_error.has_value());
  EXPECT_EQ(r.header_error->message(),
            "net/http: invalid header field value for \"Authorization\"");

  auto bad_name = Prepare("http://h/x", {SetHeaderFields({{"Bad Name", "v"}})});
  ASSERT_TRUE(bad_name.header_error.has_value());
  EXPECT_EQ(bad_name.header_error->message(), "net/http: invalid header field name \"Bad Name\"");
}

TEST(PrepareRequestTest, ConnectionSettingsComeFromTheRecord) {
  auto r = Prepare("https://h/x", {SetConnectTimeout(60), SetTimeout(120), SetKeepAlive(30s),
                                   SetIdleTimeout(2s), SetDisableKeepAlive(true), SetDebug(true)});
  EXPECT_EQ(r.timeout, 120s);
  EXPECT_EQ(r.connection.connect_timeout, 60s);
  EXPECT_EQ(r.connection.keep_alive, 30s);
  EXPECT_EQ(r.connection.idle_timeout, 2s);
  EXPECT_TRUE(r.connection.disable_keep_alive);
  EXPECT_TRUE(r.connection.debug);
}

TEST(PrepareRequestTest, TrustComesFromTlsSettingsOrTheCaBundleVariables) {
  ScopedEnv bundle("CURL_CA_BUNDLE", std::nullopt);
  ScopedEnv file("SSL_CERT_FILE", std::nullopt);
  ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
  EXPECT_EQ(Prepare("https://h/x", {}).connection.trust, TrustSettings{});
  {
    ScopedEnv set_file("SSL_CERT_FILE", "/env/ca.pem");
    ScopedEnv set_dir("SSL_CERT_DIR", "/env/certs");
    EXPECT_EQ(Prepare("https://h/x", {}).connection.trust,
              (TrustSettings{"/env/ca.pem", "/env/certs"}));
    ScopedEnv set_bundle("CURL_CA_BUNDLE", "/env/bundle.pem");
    EXPECT_EQ(Prepare("https://h/x", {}).connection.trust,
              (TrustSettings{"/env/bundle.pem", std::nullopt}));
    // The call's own TLS settings replace the system store and the variables.
    EXPECT_EQ(Prepare("https://h/x", {SetTlsConfig({.ca_file = "/own.pem", .ca_path = ""})})
                  .connection.trust,
              (TrustSettings{"/own.pem", ""}));
  }
}

TEST(PrepareRequestTest, ProxyChoice) {
  ScopedEnv lower("http_proxy", std::nullopt);
  ScopedEnv cgi("REQUEST_METHOD", std::nullopt);
  ScopedEnv upper("HTTP_PROXY", "http://proxy.example:3128");
  EXPECT_EQ(Prepare("http://api.example/x", {}).connection.proxy, "http://proxy.example:3128");
  // Loopback is never proxied; https proxies are left to libcurl's own reading.
  EXPECT_EQ(Prepare("http://127.0.0.1:1/x", {}).connection.proxy, "");
  EXPECT_EQ(Prepare("http://LOCALHOST/x", {}).connection.proxy, "");
  EXPECT_EQ(Prepare("http://[::1]:8/x", {}).connection.proxy, "");
  EXPECT_EQ(Prepare("https://api.example/x", {}).connection.proxy, std::nullopt);
  {
    ScopedEnv in_cgi("REQUEST_METHOD", "GET");
    EXPECT_EQ(Prepare("http://api.example/x", {}).connection.proxy, std::nullopt);
  }
}

TEST(HttpHeadersTest, CanonicalHeaderKey) {
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"x-api-key", "X-Api-Key"},
           {"X-API-KEY", "X-Api-Key"},
           {"x-file-uri", "X-File-Uri"},
           {"content-type", "Content-Type"},
           {"etag", "Etag"},
           {"-x--y", "-X--Y"},
           {"bad name", "bad name"},
           {"", ""},
       }) {
    EXPECT_EQ(CanonicalHeaderKey(in), out) << in;
  }
}

}  // namespace
}  // namespace zf::rest
