// Micro benchmark of one feed line on its way into the feed store: parsed, normalised by
// NormaliseRecord with the default policy settings, and filed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "config/settings.h"
#include "crowdstrike/ioc_store.h"
#include "crowdstrike/json.h"
#include "logging/logger.h"
#include "sync/normalise.h"

namespace zf::sync {
namespace {

// Generated JSON lines are taken through reading and normalising, first one line alone and then as
// a batch that is also stored. Settings, clock and logger are made once before each timed loop, so
// only per-line work is measured, along with the store's own lifetime in the batch case. The index
// appears in the value, description and file name, which keeps the lines distinct, and each line
// names windows twice among its platforms.
std::string FeedLine(int i) {
  return fmt::format(
      R"({{"action":"prevent","applied_globally":true,"description":"Zorvik curated indicator {}",)"
      R"("expiration":"2025-06-30T12:00:00.000Z","host_groups":[],)"
      R"("metadata":{{"filename":"sample-{}.exe"}},"mobile_action":"no_action",)"
      R"("platforms":["windows","mac","linux","windows"],"severity":"high",)"
      R"("source":"Zorvik_CSFALCONAPIV1","tags":["Zorvik_CSFALCONAPIV1","malware","campaign-{}"],)"
      R"("type":"sha256","value":"{:064x}","instructionFeeder":"ADD"}})",
      i, i, i % 17, 0x9e3779b97f4a7c15ULL * static_cast<unsigned>(i + 1));
}

void BM_ParseValidateFeedLine(benchmark::State& state) {
  const std::string line = FeedLine(42);
  const config::Settings settings = config::DefaultSettings();
  SystemClock clock;
  // The empty list gives the logger no outputs, so no time goes into writing log entries.
  logging::Logger log({}, logging::Level::kInfo, clock);
  for (auto _ : state) {
    // NormaliseRecord changes the record in place, so each pass needs a fresh one read from the
    // line.
    crowdstrike::IOCModel ioc;
    Status s = crowdstrike::ReadJson(line, ioc);
    NormaliseRecord(&ioc, settings, log);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(ioc.value.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseValidateFeedLine);

// The whole per-line path of the loader for a batch of distinct lines: parse, normalise, Add.
void BM_LoadFeedLines(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < 10000; ++i) lines.push_back(FeedLine(i));
  const config::Settings settings = config::DefaultSettings();
  SystemClock clock;
  logging::Logger log({}, logging::Level::kInfo, clock);
  std::size_t bytes = 0;
  // Adds one byte per line for the newline that would end it in a feed file.
  for (const auto& line : lines) bytes += line.size() + 1;
  for (auto _ : state) {
    // Starts empty on each pass; a store kept across passes would meet the same 10,000 values
    // again.
    crowdstrike::IocStore store;
    for (const auto& line : lines) {
      crowdstrike::IOCModel ioc;
      // Only a line that was read successfully is normalised and stored.
      if (crowdstrike::ReadJson(line, ioc)) {
        NormaliseRecord(&ioc, settings, log);
        store.Add(std::move(ioc));
      }
    }
    benchmark::DoNotOptimize(store.Len());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_LoadFeedLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zf::sync
