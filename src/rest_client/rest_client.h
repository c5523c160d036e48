// The single road for every outbound HTTP call (Falcon and Zorvik).
//
// RequestApi hands back the whole body, RequestHeader the response headers, GetBody an open
// body stream. Any response that arrives is a success here, whatever its status; the caller
// interprets the status. Besides HTTP statuses the layer returns its own:
//   0   the request could not be prepared (err set);
//   408 an attempt timed out while retryOnTimeout was false (no err);
//   -1  every attempt failed, or a repeat could not be built (err set).
// Transport failures keep their cause, so callers can ask err->IsTimeout().
//
// Thread-safe: any number of threads may call one RestClient at once; each call's settings
// apply to that call's request only. The layer logs nothing; RequestApi writes "retry: %d \n"
// to its retry output before each repeat. All waits go through the Clock.
//
// curl_global_init must have run (see GlobalInit) before the first RestClient is created; the
// constructor makes sure of it, but main should still call GlobalInit before threads start.
// Each client keeps its own pool of connections (see connection_pool.h), reused only by its calls
// with the same TLS trust and keep-alive settings; the program makes one client, in app::Main,
// so its connections are pooled for the whole process.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "rest_client/api_params.h"
#include "rest_client/request_tally.h"

namespace zf::rest {

// Initialises libcurl once for the process; call from main before any thread starts.
void GlobalInit();

struct BodyResponse {
  std::string body;
  int status = 0;
  std::optional<Error> err;
  // The final response's header lines in arrival order, names as the server sent them (empty
  // when no response arrived).
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HeaderResponse {
  // Header name in canonical capitalisation (X-File-Uri) -> all its values joined by " ".
  std::map<std::string, std::string> headers;
  int status = 0;
  std::optional<Error> err;
};

// An open response body. Read() keeps the call's per-attempt time limit: reading past it fails
// with a timeout error. The owner reads and then closes (or destroys) the stream; closing before
// the end aborts the transfer. Only a small window of the body is buffered, so a slow reader
// holds the sender back rather than filling memory. One thread at a time may use a stream.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Reads up to `size` bytes; 0 means the end of the body.
  virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
  virtual void Close() = 0;
};

struct StreamResponse {
  std::unique_ptr<BodyStream> body;
  int status = 0;
  std::optional<Error> err;
};

class RestClient {
 public:
  // `clock` takes the waits between attempts; `retry_output` receives the "retry" lines
  // (nullptr: none are written). Both must outlive the client. `time_limit_scale` multiplies
  // every attempt's time limit; test-only: 1 in production, end-to-end tests of time-outs
  // shrink it.
  explicit RestClient(Clock& clock, std::FILE* retry_output = stdout,
                      double time_limit_scale = 1.0);
  ~RestClient();
  RestClient(const RestClient&) = delete;
  RestClient& operator=(const RestClient&) = delete;

  BodyResponse RequestApi(std::string_view endpoint, const std::vector<APIOptions>& opts);
  HeaderResponse RequestHeader(std::string_view endpoint, const std::vector<APIOptions>& opts);
  StreamResponse GetBody(std::string_view endpoint, const std::vector<APIOptions>& opts);

  // Every attempt this client made, by endpoint and status class.
  const RequestTally& tally() const;

  // Closes the idle pooled connections now; connections in use are not affected.
  void CloseIdleConnections();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zf::rest
