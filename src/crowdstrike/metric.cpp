#include "crowdstrike/metric.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

#include "common/saturating.h"

namespace zf::crowdstrike {
namespace {

// Two significant digits in the general format: plain notation for decimal exponents from -4
// to 1, exponent notation (at least two exponent digits) otherwise.
std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%.2g", value);
  return std::string(buf, static_cast<std::size_t>(n));
}

// The sum in the addend's type; whole numbers stop at their limits instead of overflowing.
template <class T>
T Sum(T current, T addend) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    return SaturatingAdd(current, addend);
  } else {
    return static_cast<T>(current + addend);
  }
}

}  // namespace

void Metric::Add(std::string_view name, MetricValue value) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(name);
  if (it == values_.end()) {
    values_.emplace(std::string(name), std::move(value));
    return;
  }
  MetricValue& current = it->second;
  std::visit(
      [&](auto& addend) {
        using T = std::decay_t<decltype(addend)>;
        if constexpr (std::is_same_v<T, std::string>) {
          current = std::move(addend);
        } else if (auto* held = std::get_if<T>(&current)) {
          *held = Sum(*held, addend);
        } else {
          // No caller mixes types under one name; the newest value is the more useful one.
          current = addend;
        }
      },
      value);
}

MetricValue Metric::Get(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(name);
  if (it == values_.end()) return std::int64_t{0};
  return it->second;
}

std::int64_t Metric::GetInt(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(name);
  if (it == values_.end()) return 0;
  const auto* held = std::get_if<std::int64_t>(&it->second);
  return held != nullptr ? *held : 0;
}

std::string Metric::List() const {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : values_) {
    if (!first) out += "; ";
    first = false;
    out += name;
    out += ": ";
    out += FormatMetricValue(value);
  }
  return out;
}

std::string FormatMetricValue(const MetricValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_floating_point_v<T>) {
          return FormatFloat(static_cast<double>(v));
        } else {
          return std::to_string(v);
        }
      },
      value);
}

}  // namespace zf::crowdstrike
