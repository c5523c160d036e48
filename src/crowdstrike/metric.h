// The run's named counters.
//
// Add and Get hold the metric lock, so any number of threads may add at once. List and Entries
// read without the lock and must only be called once no thread adds any more.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace zf::crowdstrike {

using MetricValue = std::variant<std::int64_t, std::uint64_t, float, double, std::string>;

class Metric {
 public:
  // Numbers are added to the stored value of the same type (a missing name starts at zero);
  // text replaces the stored value.
  void Add(std::string_view name, MetricValue value);
  // The stored value, or the integer 0 for a name never added.
  MetricValue Get(std::string_view name) const;
  // Get() as an integer (0 when the stored value is not an integer).
  std::int64_t GetInt(std::string_view name) const;
  // "name: value; name2: value2": integers in decimal, floating-point numbers with two
  // significant digits in the general format, text as it is.
  std::string List() const;
  // All entries, sorted by name in ascending byte order.
  const std::map<std::string, MetricValue, std::less<>>& Entries() const { return values_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, MetricValue, std::less<>> values_;
};

// One value in the List() form.
std::string FormatMetricValue(const MetricValue& value);

}  // namespace zf::crowdstrike
