// The page callback of the update phase (the deleting one is in delete_callback.h). It runs on
// the paging thread, one page at a time, and is the only code that prunes the feed store while
// the run pages through the tenant.
#pragma once

#include <string_view>
#include <vector>

#include "common/error.h"
#include "crowdstrike/model.h"
#include "sync/context.h"
#include "sync/revocation.h"

namespace zf::sync {

// Matches one page of tenant indicators with the feed store by lower-cased value: an entry the
// tenant holds under another source leaves the store (<prefix>otherSources); an owned match that
// the feed does not revoke becomes an update with the tenant's id and leaves the store
// (<prefix>updatedIocs); an owned revoked match stays for the revocation phase and is noted in
// `notes`, which also counts every owned row. The page's updates go to ctx.batches as one
// batch. Always succeeds.
Status SearchCallback(Context& ctx, RevocationNotes& notes,
                      const std::vector<crowdstrike::Resource>& iocs,
                      std::string_view metricPrefix);

}  // namespace zf::sync
