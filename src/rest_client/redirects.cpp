/*
 * Works out where a redirect leads and builds the request for the next hop, or refuses it.
 * RedirectedRequest takes an absolute target, compares the origins of the old and the new URL, and
 * lets the result decide what is refused and what is stripped. URLs are read and rebuilt through
 * libcurl's URL parser, and OriginOf and ResolveLocation return an empty text for one that cannot
 * be read.
 */
#include "rest_client/redirects.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <memory>

namespace zf::rest {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

UrlHandle ParseUrl(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return nullptr;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return nullptr;
  }
  return handle;
}

std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Lower(std::string(a)) == Lower(std::string(b));
}

// `url` without user name and password.
std::string WithoutUserinfo(std::string_view url) {
  UrlHandle handle = ParseUrl(url);
  if (!handle) return std::string(url);
  curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_OPTIONS, nullptr, 0);
  return Part(handle.get(), CURLUPART_URL);
}

HeaderList WithoutCredentials(const HeaderList& headers) {
  HeaderList kept;
  for (const auto& [name, value] : headers.entries()) {
    // Header names ignore case, and callers may have set these through header_fields in any
    // spelling.
    if (EqualsIgnoringCase(name, "X-Api-Key") || EqualsIgnoringCase(name, "Authorization") ||
        EqualsIgnoringCase(name, "Proxy-Authorization") || EqualsIgnoringCase(name, "Cookie")) {
      continue;
    }
    kept.Set(name, value);
  }
  return kept;
}

}  // namespace

bool IsRedirect(int status, std::string_view target) {
  // 304 means not modified and leads nowhere, so it is left to the caller like an ordinary answer.
  return status >= 300 && status < 400 && status != 304 && !target.empty();
}

std::string ResolveLocation(std::string_view base, std::string_view location) {
  UrlHandle handle = ParseUrl(base);
  if (!handle) return {};
  const std::string text(location);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return {};
  }
  return Part(handle.get(), CURLUPART_URL);
}

std::string OriginOf(std::string_view url) {
  UrlHandle handle = ParseUrl(url);
  if (!handle) return {};
  const std::string scheme = Lower(Part(handle.get(), CURLUPART_SCHEME));
  const std::string host = Lower(Part(handle.get(), CURLUPART_HOST));
  const std::string port = Part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme.empty() || host.empty()) return {};
  return fmt::format("{}://{}:{}", scheme, host, port);
}

Result<PreparedRequest> RedirectedRequest(const PreparedRequest& from, int status,
                                          std::string_view target) {
  const std::string old_origin = OriginOf(from.url);
  const std::string new_origin = OriginOf(target);
  if (new_origin.empty()) return Fail("redirect to an unreadable location refused");
  const bool to_http = new_origin.starts_with("http://");
  if (!to_http && !new_origin.starts_with("https://")) {
    return Fail(
        fmt::format("redirect to {} refused: only http and https are followed", new_origin));
  }
  if (old_origin.starts_with("https://") && to_http) {
    return Fail(fmt::format("redirect from https to http refused ({})", new_origin));
  }
  const bool same_origin = old_origin == new_origin;
  // Tested before the method can change: a POST with a body that gets a 303 to another origin is
  // refused here, although the next hop would be a GET without one.
  if (!same_origin && from.body) {
    return Fail(fmt::format("redirect of a {} request with a body to another origin refused ({})",
                            from.method, new_origin));
  }

  // A copy, so `from` stays as it was and a repeat of the call can start from it again.
  PreparedRequest next = from;
  next.url = std::string(target);
  if (!same_origin) {
    next.url = WithoutUserinfo(target);
    next.headers = WithoutCredentials(from.headers);
    next.params.api_key.clear();
    next.params.bearer_token.clear();
    next.params.username.clear();
    next.params.password.clear();
  }
  // 307 and 308 keep method and body, as does 301 or 302 after a PUT. A 303 turns every method but
  // HEAD into GET.
  const bool becomes_get = (status == 303 && from.method != "HEAD") ||
                           ((status == 301 || status == 302) && from.method == "POST");
  if (becomes_get) {
    next.method = "GET";
    next.body.reset();
    // Content-Type described the body that was just dropped, so the list is rebuilt without it.
    HeaderList without_type;
    for (const auto& [name, value] : next.headers.entries()) {
      if (!EqualsIgnoringCase(name, "Content-Type")) without_type.Set(name, value);
    }
    next.headers = std::move(without_type);
  }
  return next;
}

}  // namespace zf::rest
