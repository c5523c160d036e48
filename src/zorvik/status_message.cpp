/*
 * Builds the JSON text of a status report by appending to one string. ToJson writes the members in
 * a fixed order: AppendMember puts the comma, key and colon, and the caller must append the value
 * straight after it. Metric values pass through AppendValue, which chooses the text,
 * floating-point or integer form by the type the variant holds. A failure from AppendFloat travels
 * up through AppendValue and ToJson, and the partly built text is dropped.
 */
#include "zorvik/status_message.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>
#include <variant>

#include "json/string.h"

namespace zf::zorvik {
namespace {

// Shortest exact form: plain decimals between 1e-6 and 1e21, otherwise an exponent without
// leading zeros (1e-7, 1e+21).
template <class Float>
Status AppendFloat(std::string& out, Float value) {
  // Tested before formatting because std::to_chars accepts these values and would write words such
  // as "nan" or "inf", which are not JSON.
  if (!std::isfinite(value)) {
    const char* text = std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf");
    return Fail(fmt::format("json: unsupported value: {}", text));
  }
  const Float abs = std::fabs(value);
  // Zero is excluded by name, since it lies below 1e-6 and would otherwise come out as "0e+00".
  // 1e20 stays in plain decimals, 1e21 does not.
  const bool exponent = abs != 0 && (abs < Float(1e-6) || abs >= Float(1e21));
  char buffer[64];
  const auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, format);
  if (ec != std::errc()) return Fail("json: cannot format number");
  std::string text(buffer, end);
  const std::size_t n = text.size();
  // std::to_chars writes at least two exponent digits. "1e-07" has n = 5, so the "0" at index 3
  // goes and "1e-7" is left; "1e-10" and "1e-100" do not match and stay whole.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  out += text;
  return {};
}

Status AppendValue(std::string& out, const crowdstrike::MetricValue& value) {
  return std::visit(
      [&out](const auto& v) -> Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          json::AppendJsonString(out, v);
          return {};
        } else if constexpr (std::is_floating_point_v<T>) {
          return AppendFloat(out, v);
        } else {
          out += std::to_string(v);
          return {};
        }
      },
      value);
}

// `first` belongs to one JSON object and must start as true for each new one.
void AppendMember(std::string& out, std::string_view key, bool& first) {
  if (!first) out.push_back(',');
  first = false;
  json::AppendJsonString(out, key);
  out.push_back(':');
}

}  // namespace

Result<std::string> ToJson(const StatusMessage& message) {
  std::string out = "{";
  bool first = true;
  if (message.device_id) {
    AppendMember(out, "deviceID", first);
    json::AppendJsonString(out, *message.device_id);
  }
  AppendMember(out, "id", first);
  json::AppendJsonString(out, message.id);
  if (message.last_download_id) {
    AppendMember(out, "lastDownloadID", first);
    json::AppendJsonString(out, *message.last_download_id);
  }
  if (message.metrics) {
    AppendMember(out, "metrics", first);
    out.push_back('{');
    // The nested object needs its own flag: the outer one is already false here and would make the
    // text start with "{,".
    bool first_metric = true;
    for (const auto& [name, value] : *message.metrics) {
      AppendMember(out, name, first_metric);
      if (auto appended = AppendValue(out, value); !appended) {
        return std::unexpected(appended.error());
      }
    }
    out.push_back('}');
  }
  if (message.msg) {
    AppendMember(out, "msg", first);
    json::AppendJsonString(out, *message.msg);
  }
  AppendMember(out, "status", first);
  json::AppendJsonString(out, message.status);
  AppendMember(out, "timestamp", first);
  json::AppendJsonString(out, message.timestamp);
  out.push_back('}');
  return out;
}

}  // namespace zf::zorvik
