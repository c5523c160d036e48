// A small HTTP/1.1 server on a loopback port, plain or TLS, for the Falcon simulator.
//
// It exists because the simulator must accept request lines far longer than common embedded
// servers allow (a DELETE naming 1,900 indicator ids is about 130 KB) and must be able to
// misbehave on purpose: cut a body short or drop a connection without answering.
//
// Each accepted connection is served by its own detached thread, so a delayed answer never
// holds up other clients. The handler is called concurrently from those threads and must be
// thread-safe. Keep-alive, Content-Length and chunked request bodies, and "Expect:
// 100-continue" are supported; responses always carry Content-Length.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace falcon_sim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;     // as received: path and query
  std::string path;       // percent-decoded path
  std::string raw_query;  // the text after '?', undecoded
  HeaderList headers;     // in the order received
  HeaderList params;      // decoded query parameters in order ('+' reads as a space)
  std::string body;

  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> Header(std::string_view name) const;
  // Every value of the query parameter `name`, in order.
  std::vector<std::string> Params(std::string_view name) const;
};

// How the answer reaches the client; the faults other than kNormal are for tests.
enum class Delivery {
  kNormal,
  kCutBody,  // the head promises the whole body, half of it is sent, then the connection closes
  kDrop,     // the connection closes without any answer
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  Delivery delivery = Delivery::kNormal;

  // Replaces any header of that name (case-insensitive).
  void SetHeader(std::string_view name, std::string value);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct TlsFiles {
  std::string certificate_file;  // PEM, may hold the chain
  std::string private_key_file;  // PEM
};

class HttpServer {
 public:
  // Binds 127.0.0.1:`port` (0 picks a free port). Throws std::runtime_error when the port or the
  // TLS files cannot be used.
  HttpServer(int port, const std::optional<TlsFiles>& tls, HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }

  // Accepts connections until Stop() is called from another thread.
  void Run();
  void Stop();

 private:
  void Serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*, kept opaque so that users need no OpenSSL headers
  HttpHandler handler_;
  std::atomic<bool> stopping_{false};
};

// An empty buffer, with the capacity of a response body that this thread sent earlier: a big
// body written into it lands in memory already in use instead of in fresh pages.
std::string TakeResponseBuffer();

// Percent-decoding of a URL component; `plus_as_space` for query parameters.
std::string PercentDecode(std::string_view text, bool plus_as_space);
// Splits a query string or form body into decoded name/value pairs.
HeaderList ParseQuery(std::string_view query);
// Standard reason phrase of a status code ("Unknown" for others).
std::string_view ReasonPhrase(int status);

}  // namespace falcon_sim
