#include "rest_client/api_params.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zf::rest {
namespace {

class FixedBytes final : public PayloadSource {
 public:
  explicit FixedBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string ReadAll() override { return bytes_; }

 private:
  const std::string bytes_;
};

// Whole seconds as a duration, saturated so that absurd counts cannot overflow.
Duration Seconds(std::int64_t seconds) {
  constexpr std::int64_t kMax =
      std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
  return std::chrono::seconds(std::clamp(seconds, -kMax, kMax));
}

std::string UpperCase(std::string text) {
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
  APIParams params;
  params.connectTimeout = 5s;
  params.timeout = 10s;
  params.keepAlive = -1s;
  params.IdleTimeout = 10s;
  params.debug = false;
  params.ResponseHeaderTimeout = 0s;
  params.retryCount = 3;
  params.retryOffset = 5s;
  params.maxBodySize = kDefaultMaxBodySize;
  return params;
}

APIParams ApplyOptions(const std::vector<APIOptions>& opts) {
  APIParams params = DefaultAPIParams();
  for (const auto& option : opts) {
    if (option) option(params);
  }
  return params;
}

APIOptions SetMaxBodySize(std::int64_t bytes) {
  return [bytes](APIParams& p) { p.maxBodySize = bytes; };
}

APIOptions SetStallLimit(std::int64_t bytesPerSecond, Duration window) {
  return [bytesPerSecond, window](APIParams& p) {
    p.stallBytesPerSecond = bytesPerSecond;
    p.stallTime = window;
  };
}

APIOptions SetMethod(std::string value) {
  return [value = UpperCase(std::move(value))](APIParams& p) { p.method = value; };
}
APIOptions SetUserAgent(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.userAgent = value; };
}
APIOptions SetApiKey(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.apiKey = value; };
}
APIOptions SetTimeout(std::int64_t seconds) {
  return [seconds](APIParams& p) { p.timeout = Seconds(seconds); };
}
APIOptions SetConnectTimeout(std::int64_t seconds) {
  return [seconds](APIParams& p) { p.connectTimeout = Seconds(seconds); };
}
APIOptions SetRetryOnTimeout(bool value) {
  return [value](APIParams& p) { p.retryOnTimeout = value; };
}
APIOptions SetBearerToken(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.bearerToken = value; };
}
APIOptions SetContentType(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.contentType = value; };
}
APIOptions SetJsonPayload(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.jsonPayload = value; };
}
APIOptions SetPostPayload(std::shared_ptr<PayloadSource> value) {
  return [value = std::move(value)](APIParams& p) { p.postPayload = value; };
}
APIOptions SetQueryParams(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.queryParams = value; };
}
APIOptions SetRetryCount(std::int64_t value) {
  return [value](APIParams& p) { p.retryCount = value; };
}
APIOptions SetRetryOffset(Duration value) {
  return [value](APIParams& p) { p.retryOffset = value; };
}
APIOptions SetBasicAuth(std::string username, std::string password) {
  return [username = std::move(username), password = std::move(password)](APIParams& p) {
    p.username = username;
    p.password = password;
  };
}
APIOptions SetTraceID(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.traceID = value; };
}
APIOptions SetKeepAlive(Duration value) {
  return [value](APIParams& p) { p.keepAlive = value; };
}
APIOptions SetIdleTimeout(Duration value) {
  return [value](APIParams& p) { p.IdleTimeout = value; };
}
APIOptions SetResponseHeaderTimeout(Duration value) {
  return [value](APIParams& p) { p.ResponseHeaderTimeout = value; };
}
APIOptions SetHeaderFields(std::map<std::string, std::string> value) {
  return [value = std::move(value)](APIParams& p) { p.HeaderFields = value; };
}
APIOptions SetTlsConfig(TlsConfig value) {
  return [value = std::move(value)](APIParams& p) { p.tlsConfig = value; };
}
APIOptions SetDebug(bool value) {
  return [value](APIParams& p) { p.debug = value; };
}
APIOptions SetIngressTraceID(std::string value) {
  return [value = std::move(value)](APIParams& p) { p.ingressTraceID = value; };
}
APIOptions SetDisableKeepAlive(bool value) {
  return [value](APIParams& p) { p.disableKeepAlive = value; };
}

}  // namespace zf::rest
