// AddIoc: the bulk insert and the row-by-row evaluation of Falcon's answer.
#include "crowdstrike/client_internal.h"
#include "crowdstrike/json.h"

namespace zf::crowdstrike {

namespace {

// With 400 among the evaluated statuses, the body of a refused insert still reaches
// EvaluateInsert, which takes the reasons from it.
const StatusLoopRules kInsertRules{
    .evaluated = {200, 201, 400},
    .transport_error = "error while adding IOC's: %w",
    .transport_error_first = true,
    .short_wait_on_408 = true,
    .warn_before_pause = true,
};

// AddIoc sets `total` and EvaluateInsert counts the rest. Rows refused for a type limit enter none
// of the other three, so their sum can be below `total`.
struct InsertCounters {
  std::int64_t duplicates = 0;
  std::int64_t errors = 0;
  std::int64_t success = 0;
  std::int64_t total = 0;
};

// Sorts each row by its message. The order of the tests matters: the catch-all branch for errors
// must come last, and a duplicate reaches it when `ignore_duplicates` is false.
Status EvaluateInsert(const ClientDeps& deps, const IocCreateRequest& body, std::string_view prefix,
                      const UploadRows& response, bool ignore_duplicates, ExceededTypes& exceeded,
                      InsertCounters& counters) {
  for (const auto& error : response.errors) {
    // A full tenant ends the evaluation before any row is read, so the counters stay at zero.
    // Every limit type is marked as exceeded, and the error kind lets callers tell this case from
    // bad data.
    if (error.message.starts_with("Limit of 1 million")) {
      for (std::string_view type : kLimitTypes) exceeded[std::string(type)] = false;
      return Fail(std::string(kMaxIocsHit), ErrorKind::kTenantFull);
    }
  }
  const auto received = static_cast<std::int64_t>(response.rows.size());
  // A mismatch is merely logged; the rows that did arrive are still evaluated.
  if (received != counters.total) {
    deps.log.Warn("add response size mismatch",
                  {logging::Int("send", counters.total), logging::Int("recv", received)});
  }
  bool rejected = false;
  for (const auto& row : response.rows) {
    if (row.message.empty()) {
      ++counters.success;
    } else if (ignore_duplicates && row.message.starts_with("Warning: Duplicate type")) {
      ++counters.duplicates;
    } else if (row.message.starts_with("Limit of")) {
      RecordLimitTypes(row.message, false, exceeded);
      RefuseRow(deps, body, prefix, row.value, outcome::kReasonTypeLimit,
                std::string(prefix) + "typeLimit");
    } else {
      ++counters.errors;
      // One bad row fails the result without stopping the loop. Three rows with an empty message,
      // a type limit and another message give success 1, errors 1 and a failure.
      rejected = true;
      RefuseRow(deps, body, prefix, row.value, row.message, std::string(prefix) + "errors");
      deps.log.Error("data error while inserting data",
                     {logging::String("error", std::string(row.message)),
                      logging::String("ioc", std::string(row.value))});
    }
  }
  if (rejected) return Fail("dataerror while inserting data");
  return {};
}

}  // namespace

Status Client::AddIoc(const IocCreateRequest& body, bool ignore_duplicates, Metric& metric,
                      std::string_view metric_prefix, ExceededTypes& exceeded_ioc_types) {
  // Only a missing list returns here; a list that is present but empty is still sent.
  if (!body.indicators) return {};
  State& s = *state_;
  // The rate covers the whole operation, waits included.
  const Clock::TimePoint start = s.deps.clock.Now();
  UploadRows response;
  // On failure SendBulkWrite has already refused every indicator, so this returns without touching
  // the metrics.
  if (auto sent = s.SendBulkWrite(kInsertRules, kIocInsertBulk, InsertOptions, body, metric_prefix,
                                  response);
      !sent) {
    return sent;
  }
  InsertCounters counters;
  counters.total = static_cast<std::int64_t>(body.indicators->size());
  // The result is held back rather than returned at once, so that the counters are added and the
  // rate logged even when rows were rejected.
  Status result = EvaluateInsert(s.deps, body, metric_prefix, response, ignore_duplicates,
                                 exceeded_ioc_types, counters);

  const std::string prefix(metric_prefix);
  metric.Add(prefix + "duplicates", counters.duplicates);
  metric.Add(prefix + "errors", counters.errors);
  metric.Add(prefix + "success", counters.success);
  LogInsertRate(s.deps, counters.total, start);
  return result;
}

}  // namespace zf::crowdstrike
