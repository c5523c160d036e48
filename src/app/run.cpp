#include "app/run.h"

#include <fmt/format.h>

#include <exception>
#include <filesystem>

#include "platform/platform.h"
#include "platform/process_guard.h"
#include "sync/process_data.h"
#include "zorvik/download.h"
#include "zorvik/status_report.h"

namespace zf::app {

namespace {

bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  const auto full_a = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
  const auto full_b = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
  return full_a == full_b;
}

}  // namespace

Status CheckFeedFileName(const config::Settings& settings, const std::string& local) {
  const std::string lock = platform::kRunLockFileName;
  for (const std::string* own : {&settings.logfile, &settings.configFile, &lock}) {
    if (!own->empty() && SamePath(local, *own)) {
      return Fail(fmt::format("feed file {} would replace the program's own file {}", local, *own));
    }
  }
  return {};
}

Status RunSteps(sync::Context& ctx, std::string& downloadId) {
  std::string filename;
  if (ctx.settings.file.empty()) {
    auto name = zorvik::getFileName(ctx.settings, ctx.rest);
    if (!name) return std::unexpected(name.error());
    downloadId = std::move(*name);
    filename = zorvik::FeedFileName(downloadId);
    if (auto free = CheckFeedFileName(ctx.settings, filename); !free) return free;
    if (auto pulled = zorvik::pullData(ctx.settings, ctx.rest, filename); !pulled) return pulled;
  } else {
    filename = ctx.settings.file;
    downloadId = filename;
  }
  return sync::processData(ctx, filename);
}

void run(sync::Context& ctx) {
  std::string downloadId;
  Status err1;
  // Every way out of the steps, an unexpected failure included, ends in the end-of-run step.
  try {
    err1 = RunSteps(ctx, downloadId);
  } catch (const std::exception& e) {
    err1 = Fail(fmt::format("unexpected failure: {}", e.what()));
  } catch (...) {
    err1 = Fail("unexpected failure");
  }
  const zorvik::ReportDeps deps{ctx.settings, ctx.rest, ctx.log, ctx.clock, platform::HostName};
  zorvik::fin(deps, ctx.metrics, err1, downloadId);
}

}  // namespace zf::app
