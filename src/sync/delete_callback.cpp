#include "sync/delete_callback.h"

#include <fmt/format.h>

namespace zf::sync {

Status DeleteCallback(Context& ctx, const std::vector<crowdstrike::Resource>& iocs,
                      std::string_view metricPrefix) {
  std::vector<std::string> ids;
  ids.reserve(iocs.size());
  for (const auto& ioc : iocs) ids.push_back(ioc.id);
  ctx.log.Debug(fmt::format("deleting {} indicators on crowdstrike", ids.size()));
  Status deleted = ctx.queryClient->DeleteIoc(ids, ctx.metrics, metricPrefix);
  // The walk goes on whatever the page's delete returns; the log keeps what was not deleted.
  if (!deleted) {
    ctx.log.Error("error deleting iocs on crowdstrike",
                  {logging::Int("iocs", static_cast<std::int64_t>(ids.size())),
                   logging::ErrorField("error", deleted.error())});
  }
  return deleted;
}

}  // namespace zf::sync
