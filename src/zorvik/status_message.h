// The status report record sent to the Zorvik telemetry endpoint at the end of every default
// run, and its JSON form: one compact object with the members in field order, optional members
// left out only when absent, metrics keys in ascending byte order, counters as JSON integers,
// and "<", ">", "&" in text written as \u003c, \u003e, \u0026.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/error.h"
#include "crowdstrike/metric.h"

namespace zf::zorvik {

inline constexpr std::string_view kIntegrationId = "CSFALCONAPIV1";
inline constexpr std::string_view kStatusInfo = "INFO";
inline constexpr std::string_view kStatusError = "ERROR";

using MetricMap = std::map<std::string, crowdstrike::MetricValue, std::less<>>;

struct StatusMessage {
  std::optional<std::string> device_id;         // "deviceID"
  std::string id;                               // "id"
  std::optional<std::string> last_download_id;  // "lastDownloadID"
  std::optional<MetricMap> metrics;             // "metrics"
  std::optional<std::string> msg;               // "msg"
  std::string status;                           // "status"
  std::string timestamp;                        // "timestamp"
};

// The JSON text. Fails only for a number JSON cannot hold (NaN, infinity):
// "json: unsupported value: <value>".
Result<std::string> ToJson(const StatusMessage& message);

}  // namespace zf::zorvik
