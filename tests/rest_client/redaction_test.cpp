#include <gtest/gtest.h>

#include "rest_client/debug_trace.h"
#include "rest_client/url_text.h"

namespace zf::rest {
namespace {

TEST(RedactionTest, TraceLinesLoseCredentialValues) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {"Authorization: Bearer abc\r\n", "Authorization: [redacted]\r\n"},
           {"x-api-key:k\n", "x-api-key: [redacted]\n"},
           {"h2h3 [authorization: Bearer abc]", "h2h3 [authorization: [redacted]]"},
           {"Proxy-Authorization : Basic Zm9v", "Proxy-Authorization : [redacted]"},
           {"set-cookie: s=1\r\n", "set-cookie: [redacted]\r\n"},
           {"X-My-X-Api-Key: visible\r\n", "X-My-X-Api-Key: visible\r\n"},
           {"Content-Type: application/json\r\n", "Content-Type: application/json\r\n"},
           {"Uses proxy env variable http_proxy == 'http://u:pw@proxy:3128'",
            "Uses proxy env variable http_proxy == 'http://u:xxxxx@proxy:3128'"},
       }) {
    EXPECT_EQ(RedactTrace(c.in), c.out) << c.in;
  }
}

TEST(RedactionTest, UrlPasswordsAreMasked) {
  EXPECT_EQ(RedactUserinfo("https://user:pw@h/x?q=a@b"), "https://user:xxxxx@h/x?q=a@b");
  EXPECT_EQ(RedactUserinfo("http://user@h/"), "http://user@h/");
  EXPECT_EQ(RedactUserinfo("http://[::1]:8/x a http://a:b@c"),
            "http://[::1]:8/x a http://a:xxxxx@c");
  EXPECT_EQ(RedactUserinfo("no url"), "no url");
}

}  // namespace
}  // namespace zf::rest
