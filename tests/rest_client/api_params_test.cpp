/*
 * Checks how the settings of a request are built: ApplyOptions starts from the defaults and runs
 * the given option functions over one APIParams in list order. The tests cover the untouched
 * defaults, a long list of setters applied together, the rule that later options win, and the
 * conversion of whole seconds to a finer unit. The last one reads a payload twice, as a repeated
 * request would.
 */
#include "rest_client/api_params.h"

#include <gtest/gtest.h>

namespace zf::rest {
namespace {

using namespace std::chrono_literals;

TEST(APIParamsTest, DefaultsLeaveEverythingElseEmpty) {
  APIParams p = ApplyOptions({});
  EXPECT_EQ(p.connect_timeout, 5s);
  EXPECT_EQ(p.timeout, 10s);
  EXPECT_EQ(p.keep_alive, -1s);
  EXPECT_EQ(p.idle_timeout, 10s);
  EXPECT_EQ(p.response_header_timeout, 0s);
  EXPECT_EQ(p.retry_count, 3);
  EXPECT_EQ(p.retry_offset, 5s);
  EXPECT_FALSE(p.debug);
  EXPECT_FALSE(p.disable_keep_alive);
  EXPECT_FALSE(p.retry_on_timeout);
  for (const std::string* text :
       {&p.username, &p.password, &p.api_key, &p.query_params, &p.trace_id, &p.method,
        &p.bearer_token, &p.content_type, &p.ingress_trace_id, &p.user_agent, &p.json_payload}) {
    EXPECT_TRUE(text->empty());
  }
  EXPECT_EQ(p.post_payload, nullptr);
  // An unset optional, not an empty map: the two states can be told apart.
  EXPECT_FALSE(p.header_fields.has_value());
  EXPECT_EQ(p.tls_config, TlsConfig{});
}

TEST(APIParamsTest, EveryConstructorSetsItsField) {
  auto payload = BytesPayload("a=1");
  // The numbers differ from the defaults, such as 60 against 10 for the timeout and 9 against 3
  // for the retries, so a setter that did nothing would show. Related durations differ from each
  // other as well, which reveals a setter writing to its neighbour's field.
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
  // SetMethod stores the name in upper case, so "patch" and "PATCH" give the same request.
  EXPECT_EQ(p.method, "PATCH");
  EXPECT_EQ(p.user_agent, "agent/1");
  EXPECT_EQ(p.api_key, "key");
  EXPECT_EQ(p.timeout, 60s);
  EXPECT_EQ(p.connect_timeout, 7s);
  EXPECT_TRUE(p.retry_on_timeout);
  EXPECT_EQ(p.bearer_token, "tok");
  EXPECT_EQ(p.content_type, "text/csv");
  EXPECT_EQ(p.json_payload, "{}");
  // Compares pointers: the params share the caller's payload object and hold no copy of its bytes.
  EXPECT_EQ(p.post_payload, payload);
  EXPECT_EQ(p.query_params, "a=b");
  EXPECT_EQ(p.retry_count, 9);
  EXPECT_EQ(p.retry_offset, 20s);
  EXPECT_EQ(p.username, "user");
  EXPECT_EQ(p.password, "pass");
  EXPECT_EQ(p.trace_id, "trace");
  EXPECT_EQ(p.keep_alive, 30s);
  EXPECT_EQ(p.idle_timeout, 90s);
  EXPECT_EQ(p.response_header_timeout, 4s);
  ASSERT_TRUE(p.header_fields.has_value());
  EXPECT_EQ(p.header_fields->at("X-One"), "1");
  EXPECT_EQ(p.tls_config, (TlsConfig{.ca_file = "/ca.pem", .ca_path = "/certs"}));
  EXPECT_TRUE(p.debug);
  EXPECT_EQ(p.ingress_trace_id, "ingress");
  EXPECT_TRUE(p.disable_keep_alive);
}

TEST(APIParamsTest, OptionsApplyInOrderAndTheLaterWins) {
  // The timeout goes from 10s to 60s and then to 0s, and the method from "POST" to "DELETE". Zero
  // must overwrite like any other value and not be taken as "keep what was there".
  APIParams p =
      ApplyOptions({SetTimeout(60), SetMethod("post"), SetTimeout(0), SetConnectTimeout(0),
                    SetRetryOffset(std::chrono::nanoseconds(10)), SetMethod("Delete")});
  EXPECT_EQ(p.timeout, 0s);
  EXPECT_EQ(p.connect_timeout, 0s);
  EXPECT_EQ(p.method, "DELETE");
  // The wait step is taken as given, not as seconds.
  EXPECT_EQ(p.retry_offset, std::chrono::nanoseconds(10));
}

TEST(APIParamsTest, SecondsAreSaturatedInsteadOfOverflowing) {
  // Multiplied by a billion in 64 bits, this number of seconds would wrap to minus one second. A
  // signed 64-bit nanosecond count ends near 292 years, so the clamped value lies above the bound
  // of 100 years.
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
