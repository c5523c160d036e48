// The status report's JSON form.
#include "zorvik/status_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace zf::zorvik {
namespace {

// The metric keys go in unsorted and msg holds <, >, &, a quote and a newline, so the expected
// text below matches only if keys are sorted and these characters escaped.
StatusMessage Full() {
  StatusMessage message;
  message.device_id = "host-1";
  message.id = "CSFALCONAPIV1";
  message.last_download_id = "feed-42.json";
  message.metrics = MetricMap{{"updates_updatedIocs", std::int64_t{3}},
                              {"add_success", std::int64_t{2500}},
                              {"clientVersion", 1.3},
                              {"Zeta", std::int64_t{-1}},
                              {"add_errors", std::int64_t{0}}};
  message.msg = "IMPORT ABORTED; a<b> & \"c\"\n";
  message.status = "ERROR";
  message.timestamp = "2024-10-23T13:42:02Z";
  return message;
}

TEST(StatusMessageJson, MembersInOrderWithSortedMetricsAndEscapes) {
  auto json = ToJson(Full());
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json,
            R"({"deviceID":"host-1","id":"CSFALCONAPIV1","lastDownloadID":"feed-42.json",)"
            R"("metrics":{"Zeta":-1,"add_errors":0,"add_success":2500,"clientVersion":1.3,)"
            R"("updates_updatedIocs":3},"msg":"IMPORT ABORTED; a\u003cb\u003e \u0026 \"c\"\n",)"
            R"("status":"ERROR","timestamp":"2024-10-23T13:42:02Z"})");
}

// Unset and empty must stay distinct: an unset optional drops its member, while an empty string or
// empty map is written as "" or {}.
TEST(StatusMessageJson, AbsentOptionalsLeftOutEmptyTextsWritten) {
  StatusMessage bare;
  bare.id = "CSFALCONAPIV1";
  bare.status = "INFO";
  bare.timestamp = "t";
  EXPECT_EQ(ToJson(bare).value(), R"({"id":"CSFALCONAPIV1","status":"INFO","timestamp":"t"})");

  StatusMessage empty = bare;
  empty.device_id = "";
  empty.last_download_id = "";
  empty.metrics = MetricMap{};
  empty.msg = "";
  EXPECT_EQ(ToJson(empty).value(),
            R"({"deviceID":"","id":"CSFALCONAPIV1","lastDownloadID":"","metrics":{},"msg":"",)"
            R"("status":"INFO","timestamp":"t"})");
}

// Whole doubles lose their fraction (100.0 gives 100), and exponents start at 1e21 and below 1e-6.
// The integer extremes would lose digits if they passed through a double. 1.3f widened to double
// would print 1.2999999523162842, so "1.3" needs float precision.
TEST(StatusMessageJson, MetricValueForms) {
  struct Case {
    crowdstrike::MetricValue value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::int64_t{0}, "0"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {1.3, "1.3"},
      {100.0, "100"},
      {0.0, "0"},
      {-2.5, "-2.5"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1.3f, "1.3"},
      {std::string("a&b"), "\"a\\u0026b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    StatusMessage message;
    message.metrics = MetricMap{{"m", c.value}};
    auto json = ToJson(message);
    // Stops the test before the dereference; the trace above names the case that failed.
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(*json, R"({"id":"","metrics":{"m":)" + c.want + R"(},"status":"","timestamp":""})");
  }
}

// One number that JSON lacks fails the whole conversion, and the error arrives in the returned
// value.
TEST(StatusMessageJson, NumbersJsonCannotHoldFail) {
  StatusMessage message;
  message.metrics = MetricMap{{"m", std::nan("")}};
  auto json = ToJson(message);
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(json.error().message(), "json: unsupported value: NaN");
  message.metrics = MetricMap{{"m", -std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(ToJson(message).error().message(), "json: unsupported value: -Inf");
}

}  // namespace
}  // namespace zf::zorvik
