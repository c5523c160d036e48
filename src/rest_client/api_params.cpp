/*
 * Turns option values into callables that write into an APIParams, and builds the record from
 * them. ApplyOptions starts from DefaultAPIParams and runs the callables in list order, so two
 * that set the same field leave the later value. Each option owns what it captured and assigns a
 * copy, which lets one option list be applied again for another call. Values are stored without
 * range checks, except that whole-second timeouts are clamped when the option runs.
 */
#include "rest_client/api_params.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zf::rest {
namespace {

class FixedBytes final : public PayloadSource {
 public:
  explicit FixedBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  // Hands out a copy and leaves bytes_ intact, so a repeated attempt reads the same full body.
  std::string ReadAll() override { return bytes_; }

 private:
  const std::string bytes_;
};

// Whole seconds as a duration, saturated so that absurd counts cannot overflow.
Duration Seconds(std::int64_t seconds) {
  // Duration counts nanoseconds in 64 bits, so the largest whole-second count is 9,223,372,036,
  // about 292 years. An input of 10,000,000,000 becomes that limit.
  constexpr std::int64_t kMax =
      std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
  // The clamp has to come before the implicit conversion to nanoseconds, which multiplies by
  // 1,000,000,000.
  return std::chrono::seconds(std::clamp(seconds, -kMax, kMax));
}

std::string UpperCase(std::string text) {
  // Each byte is taken as unsigned char because std::toupper is undefined for negative values
  // other than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

std::shared_ptr<PayloadSource> BytesPayload(std::string bytes) {
  return std::make_shared<FixedBytes>(std::move(bytes));
}

APIParams DefaultAPIParams() {
  using namespace std::chrono_literals;
  // Fields not assigned below keep their member initialisers: no stall check, no repeat after a
  // time-out, an empty method.
  APIParams params;
  params.connect_timeout = 5s;
  params.timeout = 10s;
  params.keep_alive = -1s;
  params.idle_timeout = 10s;
  params.debug = false;
  params.response_header_timeout = 0s;
  params.retry_count = 3;
  params.retry_offset = 5s;
  params.max_body_size = kDefaultMaxBodySize;
  return params;
}

APIParams ApplyOptions(const std::vector<APIOptions>& opts) {
  APIParams params = DefaultAPIParams();
  for (const auto& option : opts) {
    // Calling an empty std::function would throw, so a null option is skipped.
    if (option) option(params);
  }
  return params;
}

APIOptions SetMaxBodySize(std::int64_t bytes) {
  return [bytes](APIParams& p) { p.max_body_size = bytes; };
}

APIOptions SetStallLimit(std::int64_t bytes_per_second, Duration window) {
  return [bytes_per_second, window](APIParams& p) {
    p.stall_bytes_per_second = bytes_per_second;
    p.stall_time = window;
  };
}

APIOptions SetMethod(std::string value) {
  // Upper-casing happens once, when the option is built: "post" is captured as "POST".
  return [value = UpperCase(std::move(value))](APIParams& p) { p.method = value; };
}
APIOptions SetUserAgent(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.user_agent = value; };
}
APIOptions SetApiKey(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.api_key = value; };
}
APIOptions SetTimeout(std::int64_t seconds) {
  return [seconds](APIParams& p) { p.timeout = Seconds(seconds); };
}
APIOptions SetConnectTimeout(std::int64_t seconds) {
  return [seconds](APIParams& p) { p.connect_timeout = Seconds(seconds); };
}
APIOptions SetRetryOnTimeout(bool value) {
  return [value](APIParams& p) { p.retry_on_timeout = value; };
}
APIOptions SetBearerToken(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.bearer_token = value; };
}
APIOptions SetContentType(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.content_type = value; };
}
APIOptions SetJsonPayload(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.json_payload = value; };
}
APIOptions SetPostPayload(std::shared_ptr<PayloadSource> value) {
  // Copies the pointer, not the body: every record filled by this option shares one source.
  return [value = std::move(value)](APIParams& p) { p.post_payload = value; };
}
APIOptions SetQueryParams(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.query_params = value; };
}
APIOptions SetRetryCount(std::int64_t value) {
  return [value](APIParams& p) { p.retry_count = value; };
}
APIOptions SetRetryOffset(Duration value) {
  return [value](APIParams& p) { p.retry_offset = value; };
}
APIOptions SetBasicAuth(std::string username, std::string password) {
  return [username = std::move(username), password = std::move(password)](APIParams& p) {
    p.username = username;
    p.password = password;
  };
}
APIOptions SetTraceID(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.trace_id = value; };
}
APIOptions SetKeepAlive(Duration value) {
  return [value](APIParams& p) { p.keep_alive = value; };
}
APIOptions SetIdleTimeout(Duration value) {
  return [value](APIParams& p) { p.idle_timeout = value; };
}
APIOptions SetResponseHeaderTimeout(Duration value) {
  return [value](APIParams& p) { p.response_header_timeout = value; };
}
APIOptions SetHeaderFields(std::map<std::string, std::string> value) {
  // Replaces the whole map: after one option with header A and a later one with B, just B is left.
  // An empty map still makes the optional hold a value.
  return [value = std::move(value)](APIParams& p) { p.header_fields = value; };
}
APIOptions SetTlsConfig(TlsConfig value) {
  return [value = std::move(value)](APIParams& p) { p.tls_config = value; };
}
APIOptions SetDebug(bool value) {
  return [value](APIParams& p) { p.debug = value; };
}
APIOptions SetIngressTraceID(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.ingress_trace_id = value; };
}
APIOptions SetDisableKeepAlive(bool value) {
  return [value](APIParams& p) { p.disable_keep_alive = value; };
}

}  // namespace zf::rest
