#include <fmt/format.h>

#include "crowdstrike/json.h"
#include "modes/modes.h"

namespace zf::modes {

std::string TaggedFilter() { return fmt::format("source:\"{}\"", sync::kSourceTag); }

Status DumpAllCallback(sync::Context& ctx, const std::vector<crowdstrike::Resource>& iocs) {
  std::string json;
  for (const auto& ioc : iocs) {
    json.clear();
    crowdstrike::AppendJson(json, ioc);
    ctx.log.Info("API entry", {logging::String("data", json)});
  }
  return {};
}

Status DumpAll(sync::Context& ctx) {
  auto client = ctx.NewClient();
  if (!client) return FailWrap("error creating crowdstrike client %w", client.error());
  ctx.queryClient = *client;
  return ctx.queryClient->GetDetailsBatchPaging(
      TaggedFilter(), ctx.settings.SearchBulkSize, "dumpAll",
      [&ctx](const std::vector<crowdstrike::Resource>& page, std::string_view) {
        return DumpAllCallback(ctx, page);
      });
}

}  // namespace zf::modes
