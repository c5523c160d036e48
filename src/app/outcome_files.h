// The summary file (one JSON document) and the metrics file (Prometheus text exposition format)
// written at the end of every run and maintenance mode, when app.summaryFile or app.metricsFile
// is set. Both carry the same figures: the outcome, each phase's start and length, the status
// report's counters, the requests per endpoint and status class, the 429 answers and the time
// waited for them, the feed's lines and bytes, and the refused indicators per counter.
//
// Each file is written to a temporary file in its own directory and renamed into place, so a
// reader never sees half a file. Write failures are logged at error level and never change the
// exit code. Runs on the main thread once no other thread adds to the figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "crowdstrike/metric.h"
#include "outcome/refusals.h"
#include "outcome/run_record.h"
#include "rest_client/request_tally.h"
#include "sync/context.h"

namespace zf::app {

struct OutcomeFigures {
  const outcome::RunRecord& record;
  const crowdstrike::Metric& metrics;
  const outcome::Refusals& refusals;
  const rest::RequestTally& requests;
  Clock::TimePoint end;
  int exit_code = 0;
  // Falcon's 429 answers and the time the process was held back by them.
  std::int64_t too_many_requests = 0;
  std::chrono::nanoseconds waited_for_429{0};
};

std::string SummaryJson(const OutcomeFigures& figures);
std::string MetricsText(const OutcomeFigures& figures);

// Writes `content` to a temporary file next to `path` and renames it to `path`. Error:
// "could not write <path>: <reason>"; the temporary file is removed then.
Status WriteFileAtomically(const std::string& path, std::string_view content);

// Opens the rejects file when app.rejectsFile is set; a failure is logged at error level.
void OpenRejectsFile(sync::Context& ctx);

// Writes the summary and metrics files that are configured, for a run or mode that ends with
// `exit_code`.
void WriteOutcomeFiles(sync::Context& ctx, int exit_code);

}  // namespace zf::app
