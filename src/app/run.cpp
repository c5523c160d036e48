/*
 * Drives the default run and the plan run, which share FetchFeed to settle which feed file is
 * read. Run goes on to sync::ProcessFeed and closes with zorvik::Finish whether or not the steps
 * succeeded, while RunPlan goes on to sync::PlanFeed and only logs the outcome. Both turn standard
 * exceptions into an error Status and note the error in the run record.
 */
#include "app/run.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include "common/exit_status.h"
#include "platform/platform.h"
#include "platform/process_guard.h"
#include "sync/plan_run.h"
#include "sync/process_data.h"
#include "zorvik/download.h"
#include "zorvik/status_report.h"

namespace zf::app {

namespace {

// Two tests are needed: equivalent recognises one existing file behind different names, such as a
// link, but cannot match a file that does not exist yet. For that case the absolute, normalised
// paths are compared, so "feed" and "./feed" still match.
bool SamePath(const std::string& a_text, const std::string& b_text) {
  const std::filesystem::path a = platform::FsPath(a_text);
  const std::filesystem::path b = platform::FsPath(b_text);
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  const auto full_a = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
  const auto full_b = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
  return full_a == full_b;
}

}  // namespace

Status CheckFeedFileName(const config::Settings& settings, const std::string& local) {
  const std::string lock = platform::kRunLockFileName;
  for (const std::string* own : {&settings.logfile, &settings.config_file, &lock}) {
    // An empty setting names no file, so it is skipped rather than compared.
    if (!own->empty() && SamePath(local, *own)) {
      return Fail(fmt::format("feed file {} would replace the program's own file {}", local, *own));
    }
  }
  return {};
}

// Downloads the feed (or takes modes.file): `download_id` is the name the report names, `filename`
// the local file read.
Status FetchFeed(sync::Context& ctx, std::string& download_id, std::string& filename) {
  if (ctx.settings.file.empty()) {
    auto name = zorvik::GetFileName(ctx.settings, ctx.rest);
    if (!name) return std::unexpected(name.error());
    download_id = std::move(*name);
    filename = zorvik::FeedFileName(download_id);
    // Has to come before PullData, which is given this name for the download.
    if (auto free = CheckFeedFileName(ctx.settings, filename); !free) return free;
    auto pulled = zorvik::PullData(ctx.settings, ctx.rest, filename);
    std::error_code error;
    // Measured before the download's result is looked at, so a file present after a failed
    // download is counted as well; if the size cannot be read, nothing is added.
    const auto bytes = std::filesystem::file_size(platform::FsPath(filename), error);
    if (!error) ctx.record.Add(outcome::kFeedBytesDownloaded, static_cast<std::int64_t>(bytes));
    if (!pulled) return pulled;
  } else {
    filename = ctx.settings.file;
    download_id = filename;
  }
  return {};
}

Status RunSteps(sync::Context& ctx, std::string& download_id) {
  std::string filename;
  if (auto fetched = FetchFeed(ctx, download_id, filename); !fetched) return fetched;
  return sync::ProcessFeed(ctx, filename);
}

int RunPlan(sync::Context& ctx) {
  std::string download_id;
  std::string filename;
  Status err;
  try {
    err = FetchFeed(ctx, download_id, filename);
    if (err) err = sync::PlanFeed(ctx, filename);
  } catch (const std::exception& e) {
    err = Fail(fmt::format("unexpected failure: {}", e.what()));
  }
  // A Status is true on success, so despite the variable's name this is the branch for a plan that
  // went through.
  if (err) {
    ctx.log.Info("PLAN COMPLETE");
    return kExitOk;
  }
  ctx.record.SetError(err.error().message());
  ctx.log.Error(fmt::format("PLAN ABORTED; {}", err.error().message()));
  return kExitFailure;
}

int Run(sync::Context& ctx) {
  // Declared outside the try block so that Finish gets whatever identifier was found before a
  // failure.
  std::string download_id;
  Status result;
  // Every way out of the steps, an unexpected failure included, ends in the end-of-run step.
  try {
    result = RunSteps(ctx, download_id);
  } catch (const std::exception& e) {
    result = Fail(fmt::format("unexpected failure: {}", e.what()));
  } catch (...) {
    result = Fail("unexpected failure");
  }
  // How the tenant's rate limit treated the run, once, at its end.
  const double waited = std::chrono::duration<double>(ctx.rate_gate->WaitedFor429()).count();
  ctx.log.Info(fmt::format("crowdstrike answered {} requests with 429; waited {:.1f} s for them",
                           ctx.rate_gate->TooManyRequests(), waited));
  const zorvik::ReportDeps deps{ctx.settings, ctx.rest, ctx.log, ctx.clock, platform::HostName};
  if (!result) ctx.record.SetError(result.error().message());
  return zorvik::Finish(deps, ctx.metrics, result, download_id);
}

}  // namespace zf::app
