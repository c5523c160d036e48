// Turning one call's endpoint and options into a ready-to-send request (prepareRequest).
//
// PrepareRequest fills a fresh APIParams (defaults, then the options in order) and derives
// everything an attempt needs: method, URL, body, headers in the order they are set, the time
// limit per attempt and the connection settings the request must be dialled with. It reads the
// proxy and CA-bundle environment variables but never changes the environment.
//
// The result is immutable once built and is shared read-only by every attempt of the call (and
// by an open body stream), so it may be read from several threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "rest_client/api_params.h"
#include "rest_client/http_headers.h"

namespace zf::rest {

// Where the TLS client takes its trusted CAs from. nullopt keeps libcurl's built-in default
// (the system store), an empty text switches that source off, a path replaces it.
struct TrustSettings {
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_path;
  bool operator==(const TrustSettings&) const = default;
};

// The settings a connection is dialled with.
struct ConnectionSettings {
  Duration connect_timeout{};  // <= 0: no limit
  Duration keep_alive{};       // TCP keep-alive probe period; negative: no probes
  Duration idle_timeout{};     // how long an idle connection may wait for reuse; <= 0: no limit
  bool disable_keep_alive = false;
  TrustSettings trust;
  // nullopt: libcurl reads the proxy environment itself; otherwise the proxy to use ("" = none).
  std::optional<std::string> proxy;
  bool debug = false;
};

struct PreparedRequest {
  // The filled record. Its payload fields have been moved into `body`.
  APIParams params;
  std::string method;               // upper case, never empty
  std::string url;                  // endpoint plus query string
  std::optional<std::string> body;  // nullopt: the request has no body
  HeaderList headers;               // in the order set, names as they go on the wire
  Duration timeout{};               // limit of one attempt; <= 0: no limit
  ConnectionSettings connection;
  // Set when a header cannot be sent safely (a control character in a value, a bad name):
  // every attempt then fails with this error without touching the network.
  std::optional<Error> header_error;
};

// Builds the call's request. Fails (the caller returns status 0) with
// "error while fetching data from endpoint : %w" when the URL or the method is malformed.
Result<PreparedRequest> PrepareRequest(std::string_view endpoint,
                                       const std::vector<APIOptions>& opts);

}  // namespace zf::rest
