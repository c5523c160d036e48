// Pieces shared by the bulk insert, update and delete: their request options, the limit
// messages and the rate line.
#include <fmt/format.h>

#include <cmath>

#include "crowdstrike/client_internal.h"
#include "crowdstrike/json.h"

namespace zf::crowdstrike {

// Sets a retry count of 1, where UpdateOptions and DeleteOptions turn on retry after a timeout.
std::vector<rest::APIOptions> InsertOptions(const ClientConfig& config, const std::string& token,
                                            const std::string& json) {
  return {
      rest::SetMethod("POST"),
      rest::SetBearerToken(token),
      rest::SetJsonPayload(json),
      rest::SetConnectTimeout(config.connect_timeout),
      rest::SetTimeout(120),
      rest::SetRetryCount(1),
      rest::SetUserAgent(std::string(kUserAgent)),
      rest::SetContentType("application/json"),
  };
}

std::vector<rest::APIOptions> UpdateOptions(const ClientConfig& config, const std::string& token,
                                            const std::string& json) {
  return {
      rest::SetMethod("PATCH"),
      rest::SetBearerToken(token),
      rest::SetJsonPayload(json),
      rest::SetConnectTimeout(config.connect_timeout),
      rest::SetTimeout(120),
      rest::SetRetryOnTimeout(true),
      rest::SetRetryOffset(std::chrono::seconds(20)),
      rest::SetUserAgent(std::string(kUserAgent)),
      rest::SetContentType("application/json"),
  };
}

// The third argument is the escaped id query, not JSON: the ids travel in the URL and the request
// has no payload.
std::vector<rest::APIOptions> DeleteOptions(const ClientConfig& config, const std::string& token,
                                            const std::string& query) {
  return {
      rest::SetMethod("DELETE"),
      rest::SetBearerToken(token),
      rest::SetConnectTimeout(config.connect_timeout),
      rest::SetRetryOnTimeout(true),
      rest::SetTimeout(60),
      rest::SetRetryOffset(std::chrono::nanoseconds(10)),
      rest::SetUserAgent(std::string(kUserAgent)),
      rest::SetQueryParams(query),
  };
}

// Sends one bulk body and parses the answer into `rows`. Every failure exit goes through
// `refused`, which reports all indicators under the "writeFailed" counter, so callers must not
// refuse them again. Success here means just that the answer was readable; judging its rows is
// left to EvaluateInsert and EvaluateUpdate.
Status Client::State::SendBulkWrite(const StatusLoopRules& rules, std::string_view endpoint,
                                    WriteOptions options, const IocCreateRequest& body,
                                    std::string_view metric_prefix, UploadRows& rows) {
  const std::string json = ToJson(body);
  const std::string url = config.cloud + std::string(endpoint);
  auto outcome = RunStatusLoop(deps, rules, [&] {
    // The options are rebuilt on each try, so a retry uses the token that CurrentToken() gives at
    // that moment. The JSON does not change and is built once outside.
    return deps.rest.RequestApi(url, options(config, CurrentToken(), json));
  });
  auto refused = [&](Error error) {
    // The message has to be used before the error is moved into Fail below.
    RefuseAll(deps, body, metric_prefix, error.message(),
              std::string(metric_prefix) + "writeFailed");
    return Fail(std::move(error));
  };
  if (!outcome) return refused(outcome.error());
  // Running out of tries is a failure for these writes, whereas PerformQuery and DeleteIoc let the
  // last answer's body decide.
  if (!outcome->evaluated) return refused(Error("error while adding IOCs"));
  if (auto read = ReadJson(outcome->body, rows); !read) {
    return refused(Error::Wrap("error while unmarshalling IOC insert response : %w", read.error()));
  }
  return {};
}

// Searches the message for each type name, so one message can mark several types. Types it does
// not name keep their earlier entry, and a named one is overwritten with `reported`.
void RecordLimitTypes(std::string_view message, bool reported, ExceededTypes& exceeded) {
  for (std::string_view type : kLimitTypes) {
    if (message.find(type) != std::string_view::npos) exceeded[std::string(type)] = reported;
  }
}

// Gives every indicator of the body the same reason and counter. Without a refusal sink or a list
// there is nothing to do.
void RefuseAll(const ClientDeps& deps, const IocCreateRequest& body, std::string_view metric_prefix,
               std::string_view reason, std::string_view counter) {
  if (deps.refusals == nullptr || !body.indicators) return;
  const int phase = outcome::PhaseOf(metric_prefix);
  for (const auto& ioc : *body.indicators) {
    deps.refusals->Refuse({phase, ioc.value, ioc.type, reason, counter, std::nullopt});
  }
}

// The answer's row supplies just the value, so the type is looked up in the request. If two
// indicators share a value, the first one's type is used; if none matches, the type stays empty.
// The search is linear and runs once per refused row.
void RefuseRow(const ClientDeps& deps, const IocCreateRequest& body, std::string_view metric_prefix,
               std::string_view value, std::string_view reason, std::string_view counter) {
  if (deps.refusals == nullptr) return;
  std::string_view type;
  if (body.indicators) {
    for (const auto& ioc : *body.indicators) {
      if (ioc.value == value) {
        type = ioc.type;
        break;
      }
    }
  }
  deps.refusals->Refuse(
      {outcome::PhaseOf(metric_prefix), value, type, reason, counter, std::nullopt});
}

std::string FormatFixed6(double value) {
  // Handled by hand because fmt would write "nan" and "inf". Ordinary values get six decimals: 2.5
  // becomes "2.500000".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.6f}", value);
}

void LogInsertRate(const ClientDeps& deps, std::int64_t total, Clock::TimePoint start) {
  // Leaves early so that the clock is not read and no text is built when the line would be
  // dropped.
  if (!deps.log.Enabled(logging::Level::kDebug)) return;
  const double seconds = std::chrono::duration<double>(deps.clock.Now() - start).count();
  // 500 indicators in 4 s give "125.000000". If no time has passed, the floating-point division
  // yields "+Inf", or "NaN" for a total of 0, instead of trapping.
  deps.log.Debug("avg inserts per sec  " + FormatFixed6(static_cast<double>(total) / seconds));
}

}  // namespace zf::crowdstrike
