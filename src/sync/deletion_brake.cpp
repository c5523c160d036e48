#include "sync/deletion_brake.h"

#include <fmt/format.h>

namespace zf::sync {

std::optional<std::string> DeletionBrake(std::int64_t maxPercent, const DeletionCount& count) {
  if (maxPercent <= 0) return std::nullopt;
  if (count.unknownEntries > 0) {
    return fmt::format(
        "deletion brake: the update phase did not see the whole tenant, so the revocation of {} "
        "entries could delete any share of the {} owned indicators seen (sync.maxDeletePercent "
        "{}); no revoked indicator was deleted",
        count.unknownEntries, count.ownedSeen, maxPercent);
  }
  if (count.toDelete == 0) return std::nullopt;
  // Compared in whole numbers: 100 x toDelete against maxPercent x ownedSeen.
  if (count.toDelete * 100 <= maxPercent * count.ownedSeen) return std::nullopt;
  const double percent = count.ownedSeen > 0 ? 100.0 * static_cast<double>(count.toDelete) /
                                                   static_cast<double>(count.ownedSeen)
                                             : 100.0;
  return fmt::format(
      "deletion brake: the revocation would delete {} of {} owned indicators seen in the tenant "
      "({:.1f}%), more than sync.maxDeletePercent {}%; no revoked indicator was deleted",
      count.toDelete, count.ownedSeen, percent, maxPercent);
}

}  // namespace zf::sync
