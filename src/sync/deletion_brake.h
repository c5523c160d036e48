// The brake on mass deletion (sync.maxDeletePercent): before the revocation phase deletes
// anything, the number of owned indicators it is about to delete is compared with the number of
// owned indicators the update phase's walk saw. Expired indicators (phase 1) and the clean-up
// mode are not braked.
//
// A pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zf::sync {

struct DeletionCount {
  std::int64_t to_delete = 0;   // owned indicators known to be deleted
  std::int64_t owned_seen = 0;  // owned indicators the walk saw
  // Revoked entries still to be searched one by one (the walk did not see the whole tenant):
  // what they would delete is not known in advance.
  std::int64_t unknown_entries = 0;
};

// Nothing when the phase may go ahead; otherwise why it must delete nothing, naming the numbers
// and the option. `max_percent` 0 (or less) means no brake. Above the percentage is braked, at
// it is not; deleting something when no owned indicator was seen is always above.
std::optional<std::string> DeletionBrake(std::int64_t max_percent, const DeletionCount& count);

}  // namespace zf::sync
