/*
 * Turns an endpoint and a list of options into one finished request without sending anything.
 * PrepareRequest settles the body first, because a JSON body decides the content type, then the
 * method and the URL, and last the connection settings and headers, which build on those results.
 * The checked URL hands its scheme and host on to the choice of proxy. A malformed method or URL
 * ends the work with an error, while a bad header is only recorded in the result.
 */
#include "rest_client/prepared_request.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "platform/platform.h"
#include "rest_client/url_text.h"

namespace zf::rest {
namespace {

constexpr std::string_view kFetchError = "error while fetching data from endpoint : %w";

// In UTF-8 on every system, as libcurl takes file names.
std::optional<std::string> Env(const char* name) {
  auto value = platform::GetEnv(name);
  // An empty variable counts as unset. Passed on as an empty text it would mean something else in
  // TrustSettings and ConnectionSettings: a source switched off, or no proxy.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

std::string UrlPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  CurlString owned(raw);
  return std::string(raw);
}

bool IsLoopbackHost(std::string host) {
  // An IPv6 host comes out of a URL in brackets, so "[::1]" becomes "::1" before the address test.
  // The size test keeps front() and back() off an empty text.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string lower;
  for (char c : host) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  if (lower == "localhost") return true;
  return platform::IsLoopbackAddress(lower);
}

struct UrlFacts {
  std::string scheme;
  std::string host;
};

// Checks the URL the way the request builder must: absolute, http or https, well formed.
Result<UrlFacts> CheckUrl(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return Fail("out of memory");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return Fail(fmt::format("parse \"{}\": {}", RedactUserinfo(url), curl_url_strerror(rc)));
  }
  UrlFacts facts{UrlPart(handle.get(), CURLUPART_SCHEME), UrlPart(handle.get(), CURLUPART_HOST)};
  // libcurl can parse schemes such as ftp too, so a URL that parsed still has to pass this test.
  if (facts.scheme != "http" && facts.scheme != "https") {
    return Fail(fmt::format("unsupported protocol scheme \"{}\"", facts.scheme));
  }
  return facts;
}

// Trusted CAs: the call's TLS settings replace the system store; without them the standard
// CA-bundle variables are honoured the way the curl tool reads them.
TrustSettings ChooseTrust(const TlsConfig& tls) {
  TrustSettings trust;
  // One field that differs from a default TlsConfig is enough to leave the environment unread.
  if (tls != TlsConfig{}) {
    trust.ca_file = tls.ca_file;
    trust.ca_path = tls.ca_path;
    return trust;
  }
  // CURL_CA_BUNDLE wins: when it is set, the two SSL_CERT variables are not looked at.
  if (auto bundle = Env("CURL_CA_BUNDLE")) {
    trust.ca_file = std::move(bundle);
    return trust;
  }
  trust.ca_path = Env("SSL_CERT_DIR");
  trust.ca_file = Env("SSL_CERT_FILE");
  return trust;
}

// libcurl reads the proxy variables itself, except that it ignores upper-case HTTP_PROXY and
// proxies loopback requests; both are settled here. HTTP_PROXY is not trusted inside a CGI
// request, where a client can set it through a "Proxy:" header.
std::optional<std::string> ChooseProxy(const UrlFacts& url) {
  if (IsLoopbackHost(url.host)) return std::string();
  if (url.scheme == "http" && !Env("http_proxy") && !Env("REQUEST_METHOD")) {
    return Env("HTTP_PROXY");
  }
  return std::nullopt;
}

std::string BuildUrl(std::string_view endpoint, std::string_view query) {
  std::string url(endpoint);
  if (query.empty()) return url;
  query.remove_prefix(std::min(query.find_first_not_of('?'), query.size()));
  url.reserve(url.size() + 1 + query.size());
  url.append("?").append(query);
  return url;
}

// The order of the Set calls counts: the bearer token comes after user name and password, which
// use the same header name, and the caller's own fields come last.
HeaderList BuildHeaders(const APIParams& p) {
  HeaderList headers;
  if (!p.username.empty() || !p.password.empty()) {
    headers.Set("Authorization", BasicAuthValue(p.username, p.password));
  }
  if (!p.api_key.empty()) headers.Set(CanonicalHeaderKey("X-API-Key"), p.api_key);
  if (!p.trace_id.empty()) {
    headers.Set(CanonicalHeaderKey("x-trace-id"), p.trace_id);
    headers.Set(CanonicalHeaderKey("x-request-id"), p.trace_id);
  }
  if (!p.bearer_token.empty()) headers.Set("Authorization", "Bearer " + p.bearer_token);
  if (!p.content_type.empty()) headers.Set(CanonicalHeaderKey("Content-Type"), p.content_type);
  if (!p.ingress_trace_id.empty()) headers.Set("X-Request-ID", p.ingress_trace_id);
  if (!p.user_agent.empty()) headers.Set("User-Agent", p.user_agent);
  if (p.header_fields) {
    for (const auto& [name, value] : *p.header_fields) headers.Set(name, value);
  }
  return headers;
}

std::optional<Error> CheckHeaders(const HeaderList& headers) {
  for (const auto& [name, value] : headers.entries()) {
    if (!IsValidHeaderName(name)) {
      return Error(fmt::format("net/http: invalid header field name \"{}\"", name));
    }
    if (!IsValidHeaderValue(value)) {
      // Names the header but not its value, which can be a credential.
      return Error(fmt::format("net/http: invalid header field value for \"{}\"", name));
    }
  }
  return std::nullopt;
}

}  // namespace

Result<PreparedRequest> PrepareRequest(std::string_view endpoint,
                                       const std::vector<APIOptions>& opts) {
  PreparedRequest request;
  request.params = ApplyOptions(opts);
  APIParams& p = request.params;

  request.timeout = p.timeout;
  request.url = BuildUrl(endpoint, p.query_params);

  // JSON wins over post_payload when both are given. This must be settled before BuildHeaders
  // runs, since that reads content_type.
  if (!p.json_payload.empty()) {
    p.content_type = "application/json";
    request.body = std::move(p.json_payload);
    p.json_payload.clear();
  } else if (p.post_payload) {
    // Read whole here, so that each attempt can send the same bytes again.
    request.body = p.post_payload->ReadAll();
  }

  request.method = p.method.empty() ? "GET" : p.method;
  for (char& c : request.method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  // HTTP methods and header names share the same token grammar, so one check serves both.
  if (!IsValidHeaderName(request.method)) {
    return FailWrap(kFetchError,
                    Error(fmt::format("net/http: invalid method \"{}\"", request.method)));
  }
  auto url = CheckUrl(request.url);
  if (!url) return FailWrap(kFetchError, url.error());

  request.connection = ConnectionSettings{
      .connect_timeout = p.connect_timeout,
      .keep_alive = p.keep_alive,
      .idle_timeout = p.idle_timeout,
      .disable_keep_alive = p.disable_keep_alive,
      .trust = ChooseTrust(p.tls_config),
      .proxy = ChooseProxy(*url),
      .debug = p.debug,
  };
  request.headers = BuildHeaders(p);
  request.header_error = CheckHeaders(request.headers);
  return request;
}

}  // namespace zf::rest
