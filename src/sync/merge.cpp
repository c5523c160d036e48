#include "sync/merge.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sync/normalise.h"

namespace zf::sync {
namespace {

using OptionalList = std::optional<std::vector<std::string>>;

// Element by element, in order; an absent list compares like an empty one.
bool SameList(const OptionalList& a, const OptionalList& b) {
  static const std::vector<std::string> kEmpty;
  const auto& left = a ? *a : kEmpty;
  const auto& right = b ? *b : kEmpty;
  return std::equal(left.begin(), left.end(), right.begin(), right.end());
}

}  // namespace

crowdstrike::IOCModel MergedUpdate(crowdstrike::IOCModel zorvik_data,
                                   const crowdstrike::Resource& crowdstrike_data,
                                   const Clock& clock) {
  crowdstrike::IOCModel result = std::move(zorvik_data);
  MergeInPlace(result, crowdstrike_data, clock);
  return result;
}

void MergeInPlace(crowdstrike::IOCModel& result, const crowdstrike::Resource& crowdstrike_data,
                  const Clock& clock) {
  const crowdstrike::IOCModel& tenant = crowdstrike_data.indicator;
  if (!SameList(result.host_groups, tenant.host_groups)) result.host_groups = tenant.host_groups;
  if (!SameList(result.platforms, tenant.platforms)) result.platforms = tenant.platforms;
  if (result.severity != tenant.severity) result.severity = tenant.severity;
  if (result.mobile_action != tenant.mobile_action) result.mobile_action = tenant.mobile_action;
  if (result.action != tenant.action) result.action = tenant.action;
  ExtendExpiration(&result, clock);
}

}  // namespace zf::sync
