// The parameters of one outbound HTTP call and the options that fill them.
//
// A call creates a fresh APIParams, sets the defaults (see DefaultAPIParams) and applies the
// caller's options in list order; a later option wins. Options only store what they captured.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zf::rest {

using Duration = std::chrono::nanoseconds;

// A readable byte source used as a request body. The layer may read it several times from the
// start (one per attempt), so every attempt carries the complete body.
class PayloadSource {
 public:
  virtual ~PayloadSource() = default;
  // The complete body.
  virtual std::string ReadAll() = 0;
};
// A payload made of fixed bytes.
std::shared_ptr<PayloadSource> BytesPayload(std::string bytes);

// TLS settings of the connection. All-empty means the system trust store with full
// certificate and host-name verification.
struct TlsConfig {
  std::string ca_file;  // PEM bundle of trusted CAs, replacing the system store when set
  std::string ca_path;  // directory of trusted CAs
  bool operator==(const TlsConfig&) const = default;
};

struct APIParams {
  std::string username;                         // Basic authorisation user
  std::string password;                         // Basic authorisation password
  std::string api_key;                          // "X-Api-Key" header
  std::shared_ptr<PayloadSource> post_payload;  // body when jsonPayload is empty
  Duration timeout{};                           // per-attempt limit; 0 = none
  std::string query_params;                     // appended after "?"
  std::string trace_id;                         // "X-Trace-Id" and "X-Request-Id"
  std::string method;                           // upper case; empty = GET
  std::string bearer_token;                     // "Authorization: Bearer <token>"
  std::string content_type;                     // "Content-Type"
  std::int64_t retry_count = 0;                 // number of attempts
  Duration retry_offset{};                      // wait step between attempts
  Duration keep_alive{};                        // TCP keep-alive period; negative = off
  Duration idle_timeout{};                      // idle connection lifetime in the pool
  Duration response_header_timeout{};           // carried, not applied
  std::optional<std::map<std::string, std::string>> header_fields;  // extra headers, exact names
  TlsConfig tls_config;                                             // TLS settings
  bool debug = false;               // verbose protocol tracing on standard error
  std::string ingress_trace_id;     // "X-Request-ID" (exact name)
  Duration connect_timeout{};       // connect limit; 0 = none
  std::string user_agent;           // "User-Agent"
  bool disable_keep_alive = false;  // one request per connection
  bool retry_on_timeout = false;    // repeat an attempt that timed out
  std::string json_payload;         // JSON body; wins over postPayload
  // Largest answer body accepted, counted after decompression; 0 = no limit. A larger body
  // fails the call instead of filling memory.
  std::int64_t max_body_size = 0;
  // The attempt fails once fewer than stallBytesPerSecond bytes per second have arrived for
  // stallTime (a time-out); 0 = no such check.
  std::int64_t stall_bytes_per_second = 0;
  Duration stall_time{};
};

// The default limit of an answer body: far above any page of indicators Falcon sends.
inline constexpr std::int64_t kDefaultMaxBodySize = 64 << 20;

using APIOptions = std::function<void(APIParams&)>;

// A record with the layer's defaults: connectTimeout 5 s, timeout 10 s, keepAlive -1 s,
// IdleTimeout 10 s, retryCount 3, retryOffset 5 s, maxBodySize kDefaultMaxBodySize,
// everything else empty.
APIParams DefaultAPIParams();
// Defaults, then `opts` in order.
APIParams ApplyOptions(const std::vector<APIOptions>& opts);

APIOptions SetMethod(std::string value);  // upper-cased
APIOptions SetUserAgent(std::string value);
APIOptions SetApiKey(std::string value);
APIOptions SetTimeout(std::int64_t seconds);  // whole seconds
APIOptions SetConnectTimeout(std::int64_t seconds);
APIOptions SetRetryOnTimeout(bool value);
APIOptions SetBearerToken(std::string value);
APIOptions SetContentType(std::string value);
APIOptions SetJsonPayload(std::string value);
APIOptions SetPostPayload(std::shared_ptr<PayloadSource> value);
APIOptions SetQueryParams(std::string value);
APIOptions SetRetryCount(std::int64_t value);
APIOptions SetRetryOffset(Duration value);      // unscaled
APIOptions SetMaxBodySize(std::int64_t bytes);  // 0: no limit
APIOptions SetStallLimit(std::int64_t bytes_per_second, Duration window);
// Used only by the tests: no code of the program sets these fields. The tests use them to
// check that the request layer applies every field of APIParams.
APIOptions SetBasicAuth(std::string username, std::string password);
APIOptions SetTraceID(std::string value);
APIOptions SetKeepAlive(Duration value);
APIOptions SetIdleTimeout(Duration value);
APIOptions SetResponseHeaderTimeout(Duration value);
APIOptions SetHeaderFields(std::map<std::string, std::string> value);
APIOptions SetTlsConfig(TlsConfig value);
APIOptions SetDebug(bool value);
APIOptions SetIngressTraceID(std::string value);
APIOptions SetDisableKeepAlive(bool value);

}  // namespace zf::rest
