// UpdateIoc: the bulk update and the row-by-row evaluation of Falcon's answer.
#include "crowdstrike/client_internal.h"
#include "crowdstrike/json.h"

namespace zf::crowdstrike {

namespace {

// Differs from the insert rules in the 408 wait and the warning before a pause; both are off here.
const StatusLoopRules kUpdateRules{
    .evaluated = {200, 201, 400},
    .transport_error = "error while adding IOC's: %w",
    .transport_error_first = true,
    .short_wait_on_408 = false,
    .warn_before_pause = false,
};

// `success` is not counted row by row: it is either 0 or the full `total`.
struct UpdateCounters {
  std::int64_t errors = 0;
  std::int64_t success = 0;
  std::int64_t total = 0;
};

// Rows with an empty message are passed over and do not raise a counter, unlike in EvaluateInsert.
Status EvaluateUpdate(const ClientDeps& deps, const IocCreateRequest& body, std::string_view prefix,
                      const UploadRows& response, ExceededTypes& exceeded,
                      UpdateCounters& counters) {
  // No rows at all: nothing is known to have changed, so nothing counts as success.
  if (response.rows.empty()) return {};
  for (const auto& row : response.rows) {
    if (row.message.empty()) continue;
    if (row.message.starts_with("Limit of")) {
      // Stores true for the named types, where the insert stores false, so the map shows which of
      // the two operations met the limit last.
      RecordLimitTypes(row.message, true, exceeded);
      RefuseRow(deps, body, prefix, row.value, outcome::kReasonTypeLimit,
                std::string(prefix) + "typeLimit");
      continue;
    }
    ++counters.errors;
    RefuseRow(deps, body, prefix, row.value, row.message, std::string(prefix) + "errors");
    deps.log.Error("data error while inserting data",
                   {logging::String("error", std::string(row.message)),
                    logging::String("ioc", std::string(row.value))});
  }
  // Checked after the loop, so every bad row is refused and logged first. With 10 sent and 1 in
  // error, errors is 1 and success stays 0.
  if (counters.errors > 0) return Fail("dataerror while inserting data");
  counters.success = counters.total;
  return {};
}

}  // namespace

Status Client::UpdateIoc(const IocCreateRequest& body, Metric& metric,
                         std::string_view metric_prefix, ExceededTypes& exceeded_ioc_types) {
  State& s = *state_;
  const Clock::TimePoint start = s.deps.clock.Now();
  UploadRows response;
  // A failed send returns before the metrics; its indicators were already refused inside
  // SendBulkWrite.
  if (auto sent = s.SendBulkWrite(kUpdateRules, kIocUpdateBulk, UpdateOptions, body, metric_prefix,
                                  response);
      !sent) {
    return sent;
  }
  UpdateCounters counters;
  // The check guards the dereference, because a body without a list is not turned away earlier as
  // it is in AddIoc.
  counters.total = body.indicators ? static_cast<std::int64_t>(body.indicators->size()) : 0;
  Status result =
      EvaluateUpdate(s.deps, body, metric_prefix, response, exceeded_ioc_types, counters);

  const std::string prefix(metric_prefix);
  // Added whether or not the evaluation failed, which is why `result` is returned last. The names
  // are joined directly, so any separator must be part of `metric_prefix`.
  metric.Add(prefix + "errors", counters.errors);
  metric.Add(prefix + "success", counters.success);
  LogInsertRate(s.deps, counters.total, start);
  return result;
}

}  // namespace zf::crowdstrike
