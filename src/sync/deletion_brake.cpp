#include "sync/deletion_brake.h"

#include <fmt/format.h>

namespace zf::sync {

std::optional<std::string> DeletionBrake(std::int64_t max_percent, const DeletionCount& count) {
  if (max_percent <= 0) return std::nullopt;
  if (count.unknown_entries > 0) {
    return fmt::format(
        "deletion brake: the update phase did not see the whole tenant, so the revocation of {} "
        "entries could delete any share of the {} owned indicators seen (sync.maxDeletePercent "
        "{}); no revoked indicator was deleted",
        count.unknown_entries, count.owned_seen, max_percent);
  }
  if (count.to_delete == 0) return std::nullopt;
  // Compared in whole numbers: 100 x toDelete against maxPercent x owned_seen.
  if (count.to_delete * 100 <= max_percent * count.owned_seen) return std::nullopt;
  const double percent = count.owned_seen > 0 ? 100.0 * static_cast<double>(count.to_delete) /
                                                    static_cast<double>(count.owned_seen)
                                              : 100.0;
  return fmt::format(
      "deletion brake: the revocation would delete {} of {} owned indicators seen in the tenant "
      "({:.1f}%), more than sync.maxDeletePercent {}%; no revoked indicator was deleted",
      count.to_delete, count.owned_seen, percent, max_percent);
}

}  // namespace zf::sync
