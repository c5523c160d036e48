// The brake on mass deletion: below, at and above the percentage, nothing seen, brake off, and
// a walk that did not see the whole tenant.
#include "sync/deletion_brake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zf::sync {
namespace {

using ::testing::HasSubstr;

TEST(DeletionBrakeTest, BrakesOnlyAboveThePercentage) {
  struct Case {
    std::int64_t max_percent;
    DeletionCount count;
    bool braked;
  };
  const std::vector<Case> cases = {
      {0, {100, 100, 0}, false},                             // no brake
      {50, {49, 100, 0}, false},                             // below
      {50, {50, 100, 0}, false},                             // at
      {50, {51, 100, 0}, true},                              // above
      {100, {100, 100, 0}, false}, {1, {1, 101, 0}, false},  // 0.99%
      {1, {2, 101, 0}, true},                                // 1.98%
      {10, {0, 0, 0}, false},                                // nothing to delete, nothing seen
      {10, {1, 0, 0}, true},                                 // something to delete, nothing seen
      {50, {0, 100, 1}, true},  // the walk missed part of the tenant: unknown, braked
      {0, {0, 100, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.max_percent << "% " << c.count.to_delete << "/" << c.count.owned_seen
                 << " unknown " << c.count.unknown_entries);
    EXPECT_EQ(DeletionBrake(c.max_percent, c.count).has_value(), c.braked);
  }
}

TEST(DeletionBrakeTest, MessageNamesTheNumbersAndTheOption) {
  auto braked = DeletionBrake(50, {3, 4, 0});
  ASSERT_TRUE(braked);
  EXPECT_THAT(*braked, HasSubstr("3 of 4 owned indicators"));
  EXPECT_THAT(*braked, HasSubstr("(75.0%)"));
  EXPECT_THAT(*braked, HasSubstr("sync.maxDeletePercent 50%"));
  EXPECT_THAT(*braked, HasSubstr("no revoked indicator was deleted"));
}

}  // namespace
}  // namespace zf::sync
