/*
 * Pages through the tagged indicators and passes each page to the delete callback, whose status
 * goes back to the paging call. The same client serves the paging and the deletes.
 */
#include <string>
#include <unordered_set>

#include "modes/modes.h"
#include "sync/delete_callback.h"

namespace zf::modes {

Status ZorvikCleanup(sync::Context& ctx) {
  return DeleteTagged(ctx, sync::FalconClients(ctx).new_queries);
}

Status DeleteTagged(sync::Context& ctx, const sync::QueriesFactory& new_queries) {
  auto client = new_queries();
  if (!client) return FailWrap("error creating crowdstrike client %w", client.error());
  std::unordered_set<std::string> skipped_ids;
  // Built once for all pages; the lambda refers to it, so it must outlive the paging call.
  const sync::DeleteDeps deletes{**client, ctx.metrics, ctx.log, skipped_ids};
  return (*client)->GetDetailsBatchPaging(
      TaggedFilter(), ctx.settings.search_bulk_size, "cleanup",
      [&deletes](const std::vector<crowdstrike::Resource>& page, std::string_view prefix) {
        return sync::DeleteCallback(deletes, page, prefix);
      },
      nullptr);
}

}  // namespace zf::modes
