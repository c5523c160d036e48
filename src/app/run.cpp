#include "app/run.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/outcome_files.h"
#include "platform/platform.h"
#include "sync/plan_run.h"
#include "sync/process_data.h"
#include "zorvik/download.h"
#include "zorvik/status_report.h"

namespace zf::app {

Status FetchFeed(sync::Context& ctx, std::string& filename) {
  if (ctx.settings.file.empty()) {
    auto name = zorvik::getFileName(ctx.settings, ctx.rest);
    if (!name) return std::unexpected(name.error());
    filename = std::move(*name);
    auto pulled = zorvik::pullData(ctx.settings, ctx.rest, filename);
    std::error_code error;
    const auto bytes = std::filesystem::file_size(filename, error);
    if (!error) ctx.record.Add(outcome::kFeedBytesDownloaded, static_cast<std::int64_t>(bytes));
    if (!pulled) return pulled;
  } else {
    filename = ctx.settings.file;
  }
  return {};
}

Status RunSteps(sync::Context& ctx, std::string& filename) {
  if (auto fetched = FetchFeed(ctx, filename); !fetched) return fetched;
  return sync::processData(ctx, filename);
}

int runPlan(sync::Context& ctx) {
  std::string filename;
  Status err;
  try {
    err = FetchFeed(ctx, filename);
    if (err) err = sync::processPlan(ctx, filename);
  } catch (const std::exception& e) {
    err = Fail(fmt::format("unexpected failure: {}", e.what()));
  }
  if (err) {
    ctx.log.Info("PLAN COMPLETE");
    return 0;
  }
  ctx.record.SetError(err.error().message());
  ctx.log.Error(fmt::format("PLAN ABORTED; {}", err.error().message()));
  return 1;
}

void run(sync::Context& ctx) {
  std::string filename;
  Status err1;
  // Every way out of the steps, an unexpected failure included, ends in the end-of-run step.
  try {
    err1 = RunSteps(ctx, filename);
  } catch (const std::exception& e) {
    err1 = Fail(fmt::format("unexpected failure: {}", e.what()));
  } catch (...) {
    err1 = Fail("unexpected failure");
  }
  // How the tenant's rate limit treated the run, once, at its end.
  const double waited = std::chrono::duration<double>(ctx.rateGate->WaitedFor429()).count();
  ctx.log.Info(fmt::format("crowdstrike answered {} requests with 429; waited {:.1f} s for them",
                           ctx.rateGate->TooManyRequests(), waited));
  const zorvik::ReportDeps deps{ctx.settings, ctx.rest, ctx.log, ctx.clock, platform::HostName};
  if (!err1) ctx.record.SetError(err1.error().message());
  const int code = zorvik::finish(deps, ctx.metrics, err1, filename);
  WriteOutcomeFiles(ctx, code);
  platform::ExitProcess(code);
}

}  // namespace zf::app
