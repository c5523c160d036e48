#include "rest_client/api_params.h"

#include <gtest/gtest.h>

namespace zf::rest {
namespace {

using namespace std::chrono_literals;

TEST(APIParamsTest, DefaultsLeaveEverythingElseEmpty) {
  APIParams p = ApplyOptions({});
  EXPECT_EQ(p.connectTimeout, 5s);
  EXPECT_EQ(p.timeout, 10s);
  EXPECT_EQ(p.keepAlive, -1s);
  EXPECT_EQ(p.IdleTimeout, 10s);
  EXPECT_EQ(p.ResponseHeaderTimeout, 0s);
  EXPECT_EQ(p.retryCount, 3);
  EXPECT_EQ(p.retryOffset, 5s);
  EXPECT_FALSE(p.debug);
  EXPECT_FALSE(p.disableKeepAlive);
  EXPECT_FALSE(p.retryOnTimeout);
  for (const std::string* text :
       {&p.username, &p.password, &p.apiKey, &p.queryParams, &p.traceID, &p.method, &p.bearerToken,
        &p.contentType, &p.ingressTraceID, &p.userAgent, &p.jsonPayload}) {
    EXPECT_TRUE(text->empty());
  }
  EXPECT_EQ(p.postPayload, nullptr);
  EXPECT_FALSE(p.HeaderFields.has_value());
  EXPECT_EQ(p.tlsConfig, TlsConfig{});
}

TEST(APIParamsTest, EveryConstructorSetsItsField) {
  auto payload = BytesPayload("a=1");
  APIParams p = ApplyOptions({
      SetMethod("patch"),
      SetUserAgent("agent/1"),
      SetApiKey("key"),
      SetTimeout(60),
      SetConnectTimeout(7),
      SetRetryOnTimeout(true),
      SetBearerToken("tok"),
      SetContentType("text/csv"),
      SetJsonPayload("{}"),
      SetPostPayload(payload),
      SetQueryParams("a=b"),
      SetRetryCount(9),
      SetRetryOffset(20s),
      SetBasicAuth("user", "pass"),
      SetTraceID("trace"),
      SetKeepAlive(30s),
      SetIdleTimeout(90s),
      SetResponseHeaderTimeout(4s),
      SetHeaderFields({{"X-One", "1"}}),
      SetTlsConfig({.ca_file = "/ca.pem", .ca_path = "/certs"}),
      SetDebug(true),
      SetIngressTraceID("ingress"),
      SetDisableKeepAlive(true),
  });
  EXPECT_EQ(p.method, "PATCH");
  EXPECT_EQ(p.userAgent, "agent/1");
  EXPECT_EQ(p.apiKey, "key");
  EXPECT_EQ(p.timeout, 60s);
  EXPECT_EQ(p.connectTimeout, 7s);
  EXPECT_TRUE(p.retryOnTimeout);
  EXPECT_EQ(p.bearerToken, "tok");
  EXPECT_EQ(p.contentType, "text/csv");
  EXPECT_EQ(p.jsonPayload, "{}");
  EXPECT_EQ(p.postPayload, payload);
  EXPECT_EQ(p.queryParams, "a=b");
  EXPECT_EQ(p.retryCount, 9);
  EXPECT_EQ(p.retryOffset, 20s);
  EXPECT_EQ(p.username, "user");
  EXPECT_EQ(p.password, "pass");
  EXPECT_EQ(p.traceID, "trace");
  EXPECT_EQ(p.keepAlive, 30s);
  EXPECT_EQ(p.IdleTimeout, 90s);
  EXPECT_EQ(p.ResponseHeaderTimeout, 4s);
  ASSERT_TRUE(p.HeaderFields.has_value());
  EXPECT_EQ(p.HeaderFields->at("X-One"), "1");
  EXPECT_EQ(p.tlsConfig, (TlsConfig{.ca_file = "/ca.pem", .ca_path = "/certs"}));
  EXPECT_TRUE(p.debug);
  EXPECT_EQ(p.ingressTraceID, "ingress");
  EXPECT_TRUE(p.disableKeepAlive);
}

TEST(APIParamsTest, OptionsApplyInOrderAndTheLaterWins) {
  APIParams p =
      ApplyOptions({SetTimeout(60), SetMethod("post"), SetTimeout(0), SetConnectTimeout(0),
                    SetRetryOffset(std::chrono::nanoseconds(10)), SetMethod("Delete")});
  EXPECT_EQ(p.timeout, 0s);
  EXPECT_EQ(p.connectTimeout, 0s);
  EXPECT_EQ(p.method, "DELETE");
  // The wait step is taken as given, not as seconds.
  EXPECT_EQ(p.retryOffset, std::chrono::nanoseconds(10));
}

TEST(APIParamsTest, SecondsAreSaturatedInsteadOfOverflowing) {
  APIParams p = ApplyOptions({SetTimeout(std::numeric_limits<std::int64_t>::max())});
  EXPECT_GT(p.timeout, std::chrono::hours(24 * 365 * 100));
}

TEST(APIParamsTest, BytesPayloadGivesTheCompleteBodyEveryTime) {
  auto payload = BytesPayload("client_id=a&client_secret=b");
  EXPECT_EQ(payload->ReadAll(), "client_id=a&client_secret=b");
  EXPECT_EQ(payload->ReadAll(), "client_id=a&client_secret=b");
}

}  // namespace
}  // namespace zf::rest
