// The request-layer settings each Falcon call ends up with, defaults included.
#include <gtest/gtest.h>

#include <limits>

#include "crowdstrike/client_internal.h"

namespace zf::testing {
namespace {

using namespace std::chrono_literals;
using namespace crowdstrike;

// Checks the pure functions behind the client's calls, with no server or clock. The option
// builders are folded into one parameter set by rest::ApplyOptions and compared field by field
// with an Expected value, so a changed default shows up as well as a changed option. The remaining
// tests pin the exact text of the token form, of the query escaping and of fixed-point numbers.
struct Expected {
  std::string method;
  std::string bearer;
  std::string content_type;
  std::string json;
  std::string query;
  rest::Duration timeout;
  rest::Duration connect_timeout;
  std::int64_t retry_count;
  rest::Duration retry_offset;
  bool retry_on_timeout;
};

// Also checks what the calls share: one user agent, and no username or API key, since they
// identify themselves by bearer token or by the form.
void ExpectParams(const rest::APIParams& p, const Expected& e) {
  EXPECT_EQ(p.method, e.method);
  EXPECT_EQ(p.bearer_token, e.bearer);
  EXPECT_EQ(p.content_type, e.content_type);
  EXPECT_EQ(p.json_payload, e.json);
  EXPECT_EQ(p.query_params, e.query);
  EXPECT_EQ(p.timeout, e.timeout);
  EXPECT_EQ(p.connect_timeout, e.connect_timeout);
  EXPECT_EQ(p.retry_count, e.retry_count);
  EXPECT_EQ(p.retry_offset, e.retry_offset);
  EXPECT_EQ(p.retry_on_timeout, e.retry_on_timeout);
  EXPECT_EQ(p.user_agent, "zorvik-curatedfeed/1.0");
  EXPECT_TRUE(p.username.empty());
  EXPECT_TRUE(p.api_key.empty());
}

ClientConfig Config() {
  ClientConfig config;
  config.client_id = "id";
  config.client_secret = "secret";
  // Differs from the 60s and 120s request timeouts, so a mix-up of the two timeouts would be
  // noticed.
  config.connect_timeout = 42;
  return config;
}

// No bearer token exists yet at this point. The form travels as post_payload, which is why the
// JSON field is expected to be empty.
TEST(ClientOptions, Auth) {
  auto p = rest::ApplyOptions(AuthOptions(Config(), "client_id=id"));
  ExpectParams(p, {"POST", "", "application/x-www-form-urlencoded", "", "", 60s, 42s, 3, 5s, true});
  ASSERT_NE(p.post_payload, nullptr);
  EXPECT_EQ(p.post_payload->ReadAll(), "client_id=id");
  // Every attempt of the request layer gets the whole form again.
  EXPECT_EQ(p.post_payload->ReadAll(), "client_id=id");
}

// The connect timeout is passed as a plain number of seconds here, so two values are tried to show
// that it is not fixed.
TEST(ClientOptions, Query) {
  ExpectParams(rest::ApplyOptions(QueryOptions("tok", 42, "limit=5")),
               {"GET", "tok", "application/json", "", "limit=5", 60s, 42s, 3, 5s, true});
  ExpectParams(rest::ApplyOptions(QueryOptions("tok", 7, "")),
               {"GET", "tok", "application/json", "", "", 60s, 7s, 3, 5s, true});
}

// An insert gets a retry count of 1 and no retry on timeout, because a timed-out insert may
// already have taken effect on the server. Delete has no body: its ids go in the query and no
// content type is set.
TEST(ClientOptions, Writes) {
  ExpectParams(rest::ApplyOptions(InsertOptions(Config(), "tok", "{}")),
               {"POST", "tok", "application/json", "{}", "", 120s, 42s, 1, 5s, false});
  ExpectParams(rest::ApplyOptions(UpdateOptions(Config(), "tok", "{}")),
               {"PATCH", "tok", "application/json", "{}", "", 120s, 42s, 3, 20s, true});
  ExpectParams(rest::ApplyOptions(DeleteOptions(Config(), "tok", "ids=a")),
               {"DELETE", "tok", "", "", "ids=a", 60s, 42s, 3, 10ns, true});
}

// Escaping works on bytes: "ü" is two bytes in UTF-8 and becomes %C3%BC, and the control byte 1
// becomes %01. The client id holds just unreserved characters and passes unchanged.
TEST(ClientOptions, TokenForm) {
  auto config = Config();
  config.client_id = "~a-b_c.d";
  config.client_secret = "ü ?#\x01";
  EXPECT_EQ(TokenRequestForm(config),
            "client_id=~a-b_c.d&client_secret=%C3%BC+%3F%23%01&grant_type=client_credentials");
}

TEST(ClientOptions, TokenFormNamesTheMemberTenantAfterTheGrant) {
  auto config = Config();
  config.client_id = "id";
  config.client_secret = "s";
  config.member_cid = "0123abcd EF&x";
  EXPECT_EQ(
      TokenRequestForm(config),
      "client_id=id&client_secret=s&grant_type=client_credentials&member_cid=0123abcd+EF%26x");
  // An empty member_cid drops the whole key, not just its value.
  config.member_cid.clear();
  EXPECT_EQ(TokenRequestForm(config), "client_id=id&client_secret=s&grant_type=client_credentials");
}

TEST(ClientOptions, QueryEscape) {
  EXPECT_EQ(QueryEscape(""), "");
  EXPECT_EQ(QueryEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(QueryEscape("a b+c\"d'e:f/g&h=i,j;k$l@m?n%o"),
            "a+b%2Bc%22d%27e%3Af%2Fg%26h%3Di%2Cj%3Bk%24l%40m%3Fn%25o");
  // The explicit length keeps the zero byte, which would otherwise end the string. The lone 0xFF
  // is not valid UTF-8 and is still escaped as one byte.
  EXPECT_EQ(QueryEscape(std::string("\xff\x00", 2)), "%FF%00");
}

// Infinities and NaN need their own spelling, since C++ formatting would give "inf" and "nan".
TEST(ClientOptions, RateLineFormatsLikeGo) {
  EXPECT_EQ(FormatFixed6(0.2), "0.200000");
  EXPECT_EQ(FormatFixed6(1234567.0), "1234567.000000");
  EXPECT_EQ(FormatFixed6(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatFixed6(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(FormatFixed6(-std::numeric_limits<double>::infinity()), "-Inf");
}

}  // namespace
}  // namespace zf::testing
