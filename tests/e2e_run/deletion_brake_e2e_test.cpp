// The brake on mass deletion end to end: the revocation phase deletes nothing above the
// percentage, the other phases run, and the run ends as failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_fixture.h"

namespace zf::e2e {
namespace {

using ::testing::HasSubstr;

TEST_F(RunE2E, DeletionBrakeTable) {
  struct Case {
    std::string name;
    // Kept as text because it goes straight into the settings, where an empty string could not
    // stand for "not set" unless the key were left out.
    std::string max_percent;  // empty: not set
    bool owned_in_tenant;
    // The brake acts only strictly above the limit: 50% passes at 50 and is stopped at 49. A limit
    // of 0 switches it off instead of stopping every deletion.
    bool braked;
  };
  // Two of the four owned indicators the walk sees are revoked: 50%.
  const std::vector<Case> cases = {
      {"above", "49", true, true},  {"at", "50", true, false},
      {"below", "60", true, false}, {"brake 0", "0", true, false},
      {"not set", "", true, false}, {"no owned indicator seen", "10", false, false},
  };
  const json revoke = {{"instructionFeeder", "REVOKE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    falcon.Reset();
    zorvik.Reset();
    std::filesystem::remove(Path("zorvik.log"));
    // The expired indicator gives phase 1 something to delete, and the one of another source must
    // stay out of the percentage.
    json tenant = json::array({
        TenantIndicator("t-expired", "ipv4", "10.0.0.1", kTag,
                        {{"expiration", "2001-01-01T00:00:00Z"}}),
        TenantIndicator("t-other", "domain", "other.example", "OtherVendor"),
    });
    // These four are the base of the percentage; the expired indicator is not part of it, so two
    // revocations make 2 of 4.
    if (c.owned_in_tenant) {
      for (const char* id : {"o1", "o2", "o3", "o4"}) {
        tenant.push_back(TenantIndicator(id, "domain", std::string(id) + ".example"));
      }
    }
    falcon.LoadTenant(tenant);
    zorvik.SetFeedContent(FeedLine("domain", "o1.example", revoke) +
                          FeedLine("domain", "o2.example", revoke) +
                          FeedLine("domain", "new.example"));
    // Clears the limit of the previous case, which the "not set" case would otherwise inherit.
    ini["sync"].clear();
    if (!c.max_percent.empty()) ini["sync"]["maxDeletePercent"] = c.max_percent;
    auto run = Run();

    EXPECT_EQ(run.exit_code, c.braked ? 1 : 0) << run.log;
    const auto tenant_after = TenantById();
    EXPECT_FALSE(tenant_after.contains("t-expired")) << "phase 1 is never braked";
    bool inserted = false;
    // The new indicator is searched by value because the test does not choose its identifier.
    for (const auto& [id, ioc] : tenant_after) inserted = inserted || ioc["value"] == "new.example";
    EXPECT_TRUE(inserted) << "phase 3 runs whatever the brake";
    if (c.owned_in_tenant) {
      // The revoked indicators survive exactly when the brake acted.
      EXPECT_EQ(tenant_after.contains("o1"), c.braked);
      EXPECT_EQ(tenant_after.contains("o2"), c.braked);
      EXPECT_TRUE(tenant_after.contains("o3") && tenant_after.contains("o4"));
    }
    // The text names 49% because "above" is the only braked case; another one would need its own
    // number here.
    const std::string expected =
        "deletion brake: the revocation would delete 2 of 4 owned indicators seen in the tenant "
        "(50.0%), more than sync.maxDeletePercent 49%; no revoked indicator was deleted";
    EXPECT_EQ(run.Logged("error\t" + expected), c.braked) << run.log;
    const json report = Report();
    EXPECT_EQ(report["status"], c.braked ? "ERROR" : "INFO");
    if (c.braked) {
      EXPECT_EQ(report["msg"], "IMPORT ABORTED; " + expected);
      EXPECT_EQ(falcon.RequestLog("delete").size(), 1u) << "only phase 1's delete";
    }
  }
}

TEST_F(RunE2E, CleanUpIsNotBraked) {
  falcon.LoadTenant(json::array({TenantIndicator("o1", "domain", "o1.example"),
                                 TenantIndicator("o2", "domain", "o2.example")}));
  // Deleting two of two is 100%, far over this limit, yet the clean-up mode must empty the tenant.
  ini["sync"]["maxDeletePercent"] = "1";
  args = {"--modes.cleanUp=true"};
  auto run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.log;
  EXPECT_TRUE(TenantById().empty());
}

}  // namespace
}  // namespace zf::e2e
