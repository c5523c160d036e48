// The record sent to update a tenant indicator that the program owns and the feed still lists.
#pragma once

#include "common/clock.h"
#include "crowdstrike/model.h"

namespace zf::sync {

// Starts from the feed record and takes the tenant's host groups, platforms, severity, mobile
// action and action wherever they differ, so an update never changes the operator's choices
// made in the tenant; everything else comes from the feed. The expiration is then adjusted by
// ExtendExpiration. The caller sets the tenant id. Neither argument is changed: the tenant record
// is read in place, so that only the fields taken from it are copied.
crowdstrike::IOCModel MergedUpdate(crowdstrike::IOCModel zorvik_data,
                                   const crowdstrike::Resource& crowdstrike_data,
                                   const Clock& clock);
// The same merge made in `update`, which holds the feed record.
void MergeInPlace(crowdstrike::IOCModel& update, const crowdstrike::Resource& crowdstrike_data,
                  const Clock& clock);

}  // namespace zf::sync
