// The request tally's endpoint names, status classes and counts.
#include "rest_client/request_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zf::rest {
namespace {

TEST(RequestTallyTest, EndpointsAndStatusClasses) {
  struct Case {
    std::string method;
    std::string url;
    std::string endpoint;
  };
  const std::vector<Case> cases = {
      {"GET", "https://api.example/iocs/combined/indicator/v1?filter=a&limit=2",
       "GET /iocs/combined/indicator/v1"},
      {"", "http://127.0.0.1:9/feeds/download/full?targetFormat=CSFALCONAPI",
       "GET /feeds/download/full"},
      {"POST", "https://user:pw@host.example", "POST /"},
      {"DELETE", "https://host.example/x#frag", "DELETE /x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EndpointName(c.method, c.url), c.endpoint) << c.url;
  }
  EXPECT_EQ(StatusClass(0), "failed");
  EXPECT_EQ(StatusClass(-1), "failed");
  EXPECT_EQ(StatusClass(204), "2xx");
  EXPECT_EQ(StatusClass(429), "4xx");
  EXPECT_EQ(StatusClass(503), "5xx");
  EXPECT_EQ(StatusClass(999), "other");

  RequestTally tally;
  tally.Count("GET", "https://h/a?x=1", 429);
  tally.Count("GET", "https://h/a?x=2", 200);
  tally.Count("GET", "https://h/a", 429);
  tally.Count("POST", "https://h/a", 0);
  EXPECT_EQ(tally.TooManyRequests(), 2);
  const auto counts = tally.Counts();
  EXPECT_EQ(counts.at({"GET /a", "4xx"}), 2);
  EXPECT_EQ(counts.at({"GET /a", "2xx"}), 1);
  EXPECT_EQ(counts.at({"POST /a", "failed"}), 1);
}

}  // namespace
}  // namespace zf::rest
