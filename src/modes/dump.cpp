/*
 * Pages through the tagged indicators and logs each one as its page arrives, so the whole set is
 * not collected here first. With the logger's level above info, the entries are dropped.
 */
#include <fmt/format.h>

#include "crowdstrike/json.h"
#include "modes/modes.h"

namespace zf::modes {

std::string TaggedFilter() { return fmt::format("source:\"{}\"", sync::kSourceTag); }

Status DumpAllCallback(logging::Logger& log, const std::vector<crowdstrike::Resource>& iocs) {
  std::string json;
  for (const auto& ioc : iocs) {
    // AppendJson adds to the end, so without this each entry would repeat the indicators before
    // it. One string is reused for the page.
    json.clear();
    crowdstrike::AppendJson(json, ioc);
    log.Info("API entry", {logging::String("data", json)});
  }
  return {};
}

Status DumpAll(sync::Context& ctx) { return DumpTagged(ctx, sync::FalconClients(ctx).new_queries); }

Status DumpTagged(sync::Context& ctx, const sync::QueriesFactory& new_queries) {
  auto client = new_queries();
  if (!client) return FailWrap("error creating crowdstrike client %w", client.error());
  return (*client)->GetDetailsBatchPaging(
      TaggedFilter(), ctx.settings.search_bulk_size, "dumpAll",
      [&ctx](const std::vector<crowdstrike::Resource>& page, std::string_view) {
        return DumpAllCallback(ctx.log, page);
      },
      nullptr);
}

}  // namespace zf::modes
