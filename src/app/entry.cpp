#include "app/entry.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "app/outcome_files.h"
#include "app/run.h"
#include "common/clock.h"
#include "common/exit_status.h"
#include "config/init.h"
#include "config/store.h"
#include "modes/modes.h"
#include "platform/platform.h"
#include "platform/process_guard.h"
#include "rest_client/rest_client.h"

namespace zf::app {
namespace {

// A test-only factor read from the environment variable `name`: 1 in production builds, and
// also for a missing, unreadable or non-positive value.
double TestScale([[maybe_unused]] const char* name) {
#ifdef ZF_TEST_HOOKS
  if (auto text = platform::GetEnv(name)) {
    try {
      std::size_t used = 0;
      const double scale = std::stod(*text, &used);
      if (used == text->size() && scale > 0 && scale <= 1000) return scale;
    } catch (const std::exception&) {
    }
  }
#endif
  return 1.0;
}

// The factor for the binary's real pauses. Test-only: end-to-end tests shrink it; 1 otherwise.
double TimeScale() { return TestScale("ZF_TEST_TIME_SCALE"); }

// The factor for every HTTP attempt's time limit. Test-only: end-to-end tests of time-outs
// shrink it; 1 otherwise.
double TimeLimitScale() { return TestScale("ZF_TEST_TIME_LIMIT_SCALE"); }

// A maintenance mode's outcome: its error is logged with its own text.
int ModeOutcome(sync::Context& ctx, const Status& status) {
  if (status) return kExitOk;
  ctx.log.Error(status.error().message());
  ctx.record.SetError(status.error().message());
  return kExitFailure;
}

}  // namespace

std::string VersionText() {
  return fmt::format("version: {:.2f}\t scope:{}", config::kVersionNumber, config::kVersionScope);
}

void LogStartLines(logging::Logger& log, const config::Settings& settings) {
  log.Info("This application uploads the customer's Zorvik feed to its Crowdstrike Falcon tenant.");
  log.Info(VersionText());
  log.Info(fmt::format("using {} import threads", settings.worker_threads));
}

ModeHandlers DefaultModeHandlers() {
  return {
      .clean_up = modes::ZorvikCleanup,
      .dump_all = modes::DumpAll,
      .match_counts = modes::MatchCounts,
      .run = Run,
      .out = [](std::string_view text) { (void)platform::WriteStdout(text); },
      .plan = RunPlan,
  };
}

int Dispatch(sync::Context& ctx, const ModeHandlers& handlers) {
  const config::Settings& settings = ctx.settings;
  if (settings.want_version) {
    handlers.out(VersionText());
    return kExitOk;
  }
  OpenRejectsFile(ctx);
  if (settings.clean_up) {
    ctx.record.SetMode("cleanUp");
    ctx.log.Info("running in cleanUp mode");
    return ModeOutcome(ctx, handlers.clean_up(ctx));
  }
  if (settings.dump_all) {
    ctx.record.SetMode("dumpAll");
    ctx.log.Info("running in dumpAll mode");
    return ModeOutcome(ctx, handlers.dump_all(ctx));
  }
  if (settings.match_counts_only) {
    ctx.record.SetMode("matchCount");
    ctx.log.Info("running in matchCount mode");
    const Status status = handlers.match_counts(ctx);
    if (!status) {
      ctx.log.Error(status.error().message());
      ctx.record.SetError(status.error().message());
    }
    // The totals are written whether or not the mode failed: partial counts still matter.
    ctx.log.Info("stats", {logging::String("metrics", ctx.metrics.List())});
    return status ? kExitOk : kExitFailure;
  }
  if (settings.plan) {
    ctx.record.SetMode("plan");
    ctx.log.Info("running in plan mode: nothing will be changed");
    return handlers.plan(ctx);
  }
  ctx.record.SetMode("run");
  return handlers.run(ctx);
}

int Main(int argc, char** argv) {
  // A core dump would hold the credentials; a failure to switch them off is not fatal.
  (void)platform::DisableCoreDumps();
  platform::PrepareProcess();
  platform::IgnoreBrokenPipe();
  platform::TuneAllocator();
  // libcurl's global set-up is not thread-safe: it runs before any thread can exist.
  rest::GlobalInit();

  // Nothing below is ever destroyed: ExitProcess runs no destructor, so the threads of the
  // modes and of the default run can use these objects up to the very end.
  SystemClock clock(TimeScale());
  // UTF-8 arguments on every system (Windows passes UTF-16 ones).
  std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
  std::vector<char*> arg_pointers;
  for (std::string& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);
  config::Store store(
      config::ProcessEnvironment(static_cast<int>(args.size()), arg_pointers.data()));

  auto outcome = config::Init(
      store, clock, [] { return platform::RunLock::Acquire(platform::kRunLockFileName); });
  if (auto* exit = std::get_if<config::ExitRequest>(&outcome)) platform::ExitProcess(exit->code);
  config::Started& started = std::get<config::Started>(outcome);

  LogStartLines(*started.log, started.settings);
  rest::RestClient rest(clock, stdout, TimeLimitScale());
  sync::Context ctx(started.settings, *started.log, clock, rest);
  const int code = Dispatch(ctx, DefaultModeHandlers());
  if (!started.settings.want_version) WriteOutcomeFiles(ctx, code);
  platform::ExitProcess(code);
}

}  // namespace zf::app
