#include "zorvik/status_report.h"

#include <fmt/format.h>

#include "common/exit_status.h"
#include "json/date_time.h"
#include "zorvik/download.h"
#include "zorvik/status_message.h"

namespace zf::zorvik {

std::string TelemetryUrl(std::string_view baseUrl) {
  return fmt::format("{}/integrations/telemetry", baseUrl);
}

void report(const ReportDeps& deps, std::string_view status, std::string_view msg,
            crowdstrike::Metric& metrics, const std::string& fileUUID) {
  if (!deps.settings.reportStatus) return;
  metrics.Add("clientVersion", kClientVersion);

  StatusMessage message;
  message.DeviceID = deps.hostName().value_or("");
  message.Id = std::string(kIntegrationId);
  if (!fileUUID.empty()) message.LastDownloadID = fileUUID;
  message.Metrics = MetricMap(metrics.Entries().begin(), metrics.Entries().end());
  message.Msg = std::string(msg);
  message.Status = std::string(status);
  message.Timestamp = json::FormatUtcSeconds(deps.clock.Now());

  auto json = ToJson(message);
  if (!json) {
    deps.log.Error(fmt::format("could not format status report: {}", json.error().message()));
    return;
  }
  deps.log.Info(fmt::format("Metrics report: {}", metrics.List()));
  deps.log.Debug(fmt::format("sending status report: {}", *json));

  auto response = deps.rest.GetBody(
      TelemetryUrl(deps.settings.zorvikBaseUrl),
      {rest::SetMethod("POST"), rest::SetApiKey(deps.settings.zorvikApiKey), rest::SetTimeout(60),
       rest::SetUserAgent(std::string(kUserAgent)), rest::SetContentType("application/json"),
       rest::SetJsonPayload(std::move(*json))});
  // The answer's body is of no interest.
  if (response.body) response.body->Close();
  if (response.err) {
    deps.log.Error(fmt::format("error sending status message: {}", response.err->message()));
    return;
  }
  if (response.status != 200) {
    deps.log.Error(fmt::format("unexpected response from Zorvik status message endpoint: {}",
                               response.status));
  }
}

int finish(const ReportDeps& deps, crowdstrike::Metric& metrics, const Status& result,
           const std::string& filename) {
  if (result) {
    const std::string msg(kImportSuccessful);
    deps.log.Info(msg);
    report(deps, kStatusInfo, msg, metrics, filename);
    return kExitOk;
  }
  const std::string msg = fmt::format("IMPORT ABORTED; {}", result.error().message());
  deps.log.Error(msg);
  report(deps, kStatusError, msg, metrics, filename);
  return kExitFailure;
}

}  // namespace zf::zorvik
