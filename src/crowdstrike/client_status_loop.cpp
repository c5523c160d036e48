// The retry loop over HTTP statuses that every Falcon call runs around the request layer.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "crowdstrike/client_internal.h"

namespace zf::crowdstrike {

namespace {

constexpr std::chrono::seconds kWaitAfter408{10};
// Multiplied by the zero-based try number: 0 s after the first try, 10 s after the second, 190 s
// after the twentieth.
constexpr std::chrono::seconds kPauseStep{10};

// The attempt is printed zero-based, so the first warning reads "retry 0 of 20" and the last
// "retry 19 of 20".
std::string RetryWarning(int status, int attempt) {
  return fmt::format("get error {} from crowdstrike API retry {} of {}", status, attempt,
                     kStatusTries);
}

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// HTTP header names ignore case, hence the folded comparison; the first match wins. The returned
// view points into `headers` and must not outlive it.
std::optional<std::string_view> HeaderValue(const HeaderLines& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

// The whole value must be a number in range: "300" gives 300, while "", "300 " and "+300" give
// nullopt, the same as a missing header.
std::optional<std::int64_t> HeaderNumber(const HeaderLines& headers, std::string_view name) {
  auto text = HeaderValue(headers, name);
  std::int64_t value = 0;
  if (!text) return std::nullopt;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

Result<StatusLoopOutcome> RunStatusLoop(const ClientDeps& deps, const StatusLoopRules& rules,
                                        const std::function<rest::BodyResponse()>& send) {
  StatusLoopOutcome outcome;
  // Stands in when no gate is shared; it lives for the whole call, so what one try tells it still
  // holds for the next.
  RateGate own_gate(deps.clock, 0);
  RateGate& gate = deps.rate != nullptr ? *deps.rate : own_gate;
  // Declared outside the loop because On429 and the following BeforeRequest work on the same
  // value.
  std::uint64_t waited_out = 0;
  for (int attempt = 0; attempt < kStatusTries; ++attempt) {
    gate.BeforeRequest(waited_out);
    rest::BodyResponse response = send();
    // Stored before the status is examined, so the last answer's body is there even when the tries
    // run out.
    outcome.body = std::move(response.body);
    if (!response.headers.empty()) {
      gate.OnBudget(HeaderNumber(response.headers, "X-RateLimit-Limit"),
                    HeaderNumber(response.headers, "X-RateLimit-Remaining"));
    }
    if (response.err && rules.transport_error_first) {
      return FailWrap(rules.transport_error, *response.err);
    }
    if (rules.evaluated.contains(response.status)) {
      outcome.evaluated = true;
      return outcome;
    }
    if (response.status == 401) return Fail(std::string(kAuthProblem), ErrorKind::kAuthentication);
    // No sleep here, as the pause is the gate's business, but the try still counts towards the 20.
    if (response.status == 429) {
      gate.On429(HeaderValue(response.headers, "X-RateLimit-RetryAfter"), waited_out);
      continue;
    }
    // Reached only with transport_error_first false; an error that came with status 429 has
    // already been retried above.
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
  // Running out of tries is still a successful Result; callers must look at `evaluated`, which is
  // false here.
  return outcome;
}

}  // namespace zf::crowdstrike
