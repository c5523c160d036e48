#include "app/run.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "platform/platform.h"
#include "sync/process_data.h"
#include "zorvik/download.h"
#include "zorvik/status_report.h"

namespace zf::app {

Status RunSteps(sync::Context& ctx, std::string& filename) {
  if (ctx.settings.file.empty()) {
    auto name = zorvik::getFileName(ctx.settings, ctx.rest);
    if (!name) return std::unexpected(name.error());
    filename = std::move(*name);
    if (auto pulled = zorvik::pullData(ctx.settings, ctx.rest, filename); !pulled) return pulled;
  } else {
    filename = ctx.settings.file;
  }
  return sync::processData(ctx, filename);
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
  zorvik::fin(deps, ctx.metrics, err1, filename);
}

}  // namespace zf::app
