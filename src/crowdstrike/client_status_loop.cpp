// The retry loop over HTTP statuses that every Falcon call runs around the request layer.
#include <fmt/format.h>

#include "crowdstrike/client_internal.h"

namespace zf::crowdstrike {

namespace {

constexpr std::chrono::seconds kWaitAfter429{60};
constexpr std::chrono::seconds kWaitAfter408{10};
constexpr std::chrono::seconds kPauseStep{10};

std::string RetryWarning(int status, int attempt) {
  return fmt::format("get error {} from crowdstrike API retry {} of {}", status, attempt,
                     kStatusTries);
}

}  // namespace

Result<StatusLoopOutcome> RunStatusLoop(const ClientDeps& deps, const StatusLoopRules& rules,
                                        const std::function<rest::BodyResponse()>& send) {
  StatusLoopOutcome outcome;
  for (int attempt = 0; attempt < kStatusTries; ++attempt) {
    rest::BodyResponse response = send();
    outcome.body = std::move(response.body);
    if (response.err && rules.transport_error_first) {
      return FailWrap(rules.transport_error, *response.err);
    }
    if (rules.evaluated.contains(response.status)) {
      outcome.evaluated = true;
      return outcome;
    }
    if (response.status == 401) return Fail(std::string(kAuthProblem));
    if (response.status == 429) {
      deps.clock.Sleep(kWaitAfter429);
      continue;
    }
    if (response.err) return FailWrap(rules.transport_error, *response.err);
    if (response.status == 408 && rules.short_wait_on_408) {
      deps.clock.Sleep(kWaitAfter408);
      continue;
    }
    if (rules.warn_before_pause) {
      std::string warning = RetryWarning(response.status, attempt);
      deps.log.Warn(warning);
      if (deps.log.Enabled(logging::Level::kDebug)) {
        deps.log.Debug(warning, {logging::String("API response", outcome.body)});
      }
      deps.clock.Sleep(attempt * kPauseStep);
    } else {
      deps.clock.Sleep(attempt * kPauseStep);
      deps.log.Warn(RetryWarning(response.status, attempt));
    }
  }
  return outcome;
}

}  // namespace zf::crowdstrike
