#include "sync/delete_callback.h"

#include <fmt/format.h>

namespace zf::sync {

Status DeleteCallback(Context& ctx, const std::vector<crowdstrike::Resource>& iocs,
                      std::string_view metricPrefix) {
  std::vector<std::string> ids;
  ids.reserve(iocs.size());
  for (const auto& ioc : iocs) ids.push_back(ioc.id);
  ctx.log.Debug(fmt::format("deleting {} indicators on crowdstrike", ids.size()));
  return ctx.queryClient->DeleteIoc(ids, ctx.metrics, metricPrefix);
}

}  // namespace zf::sync
