/*
 * Exercises Metric, a set of named values that Add accumulates and that Get, GetInt, List and
 * Entries read back. Numbers are summed in their own type, integer sums stop at the 64-bit limits,
 * and text replaces what was there. The last test shares one Metric between threads; the others
 * use a fresh one on a single thread.
 */
#include "crowdstrike/metric.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "common/saturating.h"

namespace zf::crowdstrike {
namespace {

TEST(MetricTest, UnknownNameReadsAsIntegerZero) {
  Metric m;
  // Comparing MetricValue objects checks the held type as well as the number, so an unsigned or
  // floating zero would fail here.
  EXPECT_EQ(m.Get("nothing"), MetricValue(std::int64_t{0}));
  EXPECT_EQ(m.GetInt("nothing"), 0);
  EXPECT_EQ(m.List(), "");
}

TEST(MetricTest, AddsInTheAddendsType) {
  Metric m;
  m.Add("i", std::int64_t{5});
  m.Add("i", std::int64_t{7});
  EXPECT_EQ(m.Get("i"), MetricValue(std::int64_t{12}));
  // Adding zero still creates the entry, so List shows it.
  m.Add("zero", std::int64_t{0});
  EXPECT_EQ(m.List(), "i: 12; zero: 0");
  m.Add("u", std::uint64_t{18446744073709551615u});
  m.Add("u", std::uint64_t{0});
  EXPECT_EQ(m.Get("u"), MetricValue(std::uint64_t{18446744073709551615u}));
  m.Add("f", 0.1f);
  m.Add("f", 0.2f);
  EXPECT_EQ(m.Get("f"), MetricValue(0.1f + 0.2f));
  m.Add("d", 1.25);
  m.Add("d", 1.25);
  EXPECT_EQ(m.Get("d"), MetricValue(2.5));
  // GetInt does not convert: a name that holds a double reads as 0, not as 2.
  EXPECT_EQ(m.GetInt("d"), 0);
  m.Add("neg", std::int64_t{-3});
  EXPECT_EQ(m.GetInt("neg"), -3);
}

TEST(MetricTest, SumsOfRemoteCountsStopAtTheLimits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  Metric m;
  // The exact sum would pass the maximum by 4; wrapping around would turn a large count negative.
  m.Add("device_count", kMax - 1);
  m.Add("device_count", std::int64_t{5});
  EXPECT_EQ(std::get<std::int64_t>(m.Get("device_count")), kMax);
  m.Add("negative", kMin + 1);
  m.Add("negative", std::int64_t{-5});
  EXPECT_EQ(std::get<std::int64_t>(m.Get("negative")), kMin);
  // Operands of opposite sign cannot overflow, so the sum is exact.
  EXPECT_EQ(SaturatingAdd(kMax, kMin), -1);
  EXPECT_EQ(SaturatingAdd(40, 2), 42);
}

TEST(MetricTest, TextReplaces) {
  Metric m;
  m.Add("t", std::string("a"));
  m.Add("t", std::string("b"));
  EXPECT_EQ(m.Get("t"), MetricValue(std::string("b")));
  EXPECT_EQ(m.List(), "t: b");
}

TEST(MetricTest, ListFormats) {
  struct Case {
    MetricValue value;
    std::string text;
  };
  // Floating values get two significant digits, with an exponent once it is below -4 or at least
  // 2. So 99.5 rounds to 100 and prints as 1e+02, and the tie -1.25 goes to the even digit, -1.2.
  const Case cases[] = {
      {std::int64_t{-42}, "-42"},
      {std::uint64_t{7}, "7"},
      {1.3, "1.3"},
      {12.0, "12"},
      {0.5, "0.5"},
      {123.0, "1.2e+02"},
      {100.0, "1e+02"},
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {99.5, "1e+02"},
      {0.0, "0"},
      {-1.25, "-1.2"},
      {1.3f, "1.3"},
      {std::string("text as it is"), "text as it is"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMetricValue(c.value), c.text) << c.text;
  }
  Metric m;
  m.Add("clientVersion", 1.3);
  EXPECT_EQ(m.List(), "clientVersion: 1.3");
}

TEST(MetricTest, EntriesAreSortedByName) {
  Metric m;
  m.Add("b", std::int64_t{1});
  m.Add("a", std::int64_t{2});
  m.Add("C", std::int64_t{3});
  std::vector<std::string> names;
  for (const auto& [name, value] : m.Entries()) names.push_back(name);
  // Names sort by byte value, which puts capitals before small letters.
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b"}));
}

TEST(MetricTest, ConcurrentAddsAreNotLost) {
  Metric m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m] {
      for (int i = 0; i < 1000; ++i) {
        // Reading the old value and storing the sum must be one step under concurrency; otherwise
        // two threads could both store the same sum and the total would fall short of 4 x 1000.
        m.Add("insert_success", std::int64_t{1});
        (void)m.GetInt("insert_success");
      }
    });
  }
  // The threads hold m by reference, so they must end before the total is read and m goes away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(m.GetInt("insert_success"), 4000);
}

}  // namespace
}  // namespace zf::crowdstrike
