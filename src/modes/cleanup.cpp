#include "modes/modes.h"
#include "sync/delete_callback.h"

namespace zf::modes {

Status ZorvikCleanup(sync::Context& ctx) {
  auto client = ctx.NewClient();
  if (!client) return FailWrap("error creating crowdstrike client %w", client.error());
  ctx.queryClient = *client;
  return ctx.queryClient->GetDetailsBatchPaging(
      TaggedFilter(), ctx.settings.SearchBulkSize, "cleanup",
      [&ctx](const std::vector<crowdstrike::Resource>& page, std::string_view prefix) {
        return sync::DeleteCallback(ctx, page, prefix);
      });
}

}  // namespace zf::modes
