// MergedUpdate: the tenant keeps its policy fields, the feed supplies the rest.
#include "sync/merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "crowdstrike/json.h"
#include "json/date_time.h"
#include "support/fake_clock.h"

namespace zf::sync {
namespace {

using crowdstrike::IOCModel;
using crowdstrike::Resource;
using StringList = std::vector<std::string>;

// Differs from TenantRecord in all five policy fields and in type, value spelling, description and
// tags, so a field taken from the wrong side shows. The expiration lies 500 hours ahead, where the
// merge leaves it alone.
IOCModel FeedRecord(const FakeClock& clock) {
  IOCModel feed;
  feed.type = "domain";
  feed.value = "Evil.Example";
  feed.action = "detect";
  feed.mobile_action = "prevent";
  feed.severity = "high";
  feed.platforms = StringList{"windows", "mac"};
  feed.host_groups = StringList{};
  feed.applied_globally = true;
  feed.description = "feed description";
  feed.source = "Zorvik_CSFALCONAPIV1";
  feed.tags = StringList{"feed-tag"};
  feed.metadata = crowdstrike::APIMetadataReqV1{"feed.bin"};
  feed.instruction_feeder = "ADD";
  feed.expiration = json::FromTimePoint(clock.Now() + std::chrono::hours(500));
  return feed;
}

Resource TenantRecord() {
  Resource tenant;
  tenant.id = "tenant-id";
  tenant.indicator.type = "ipv4";
  tenant.indicator.value = "evil.example";
  tenant.indicator.action = "no_action";
  tenant.indicator.mobile_action = "allow";
  tenant.indicator.severity = "low";
  tenant.indicator.platforms = StringList{"linux"};
  tenant.indicator.host_groups = StringList{"hg-1"};
  tenant.indicator.applied_globally = false;
  tenant.indicator.description = "tenant description";
  tenant.indicator.source = "Zorvik_CSFALCONAPIV1";
  tenant.indicator.tags = StringList{"tenant-tag"};
  // Long past, so it would be noticed if the merge took the tenant's expiration.
  tenant.indicator.expiration = crowdstrike::DateTime{0, 0, 0};
  return tenant;
}

struct MergeCase {
  std::string name;
  // Runs on both records before the merge; want then starts from the feed record as changed here.
  std::function<void(IOCModel&, Resource&)> change;
  std::function<void(IOCModel&)> want;  // applied to the feed record
};

// Each case describes the expected result as the changed feed record plus the fields the tenant
// overrides, so every field that want does not touch must come from the feed.
TEST(CompareObjectsMerge, TenantPolicyFieldsWinEverythingElseFromFeed) {
  FakeClock clock;
  const std::vector<MergeCase> cases = {
      {"all five differ", [](IOCModel&, Resource&) {},
       [](IOCModel& w) {
         w.action = "no_action";
         w.mobile_action = "allow";
         w.severity = "low";
         w.platforms = StringList{"linux"};
         w.host_groups = StringList{"hg-1"};
       }},
      {"all five equal",
       [](IOCModel& f, Resource& t) {
         t.indicator.action = f.action;
         t.indicator.mobile_action = f.mobile_action;
         t.indicator.severity = f.severity;
         t.indicator.platforms = f.platforms;
         t.indicator.host_groups = f.host_groups;
       },
       [](IOCModel&) {}},
      {"same platforms in another order take the tenant's order",
       [](IOCModel&, Resource& t) {
         // The lists hold the same platforms, but the result still follows the tenant's order, not
         // the feed's.
         t.indicator.platforms = StringList{"mac", "windows"};
       },
       [](IOCModel& w) {
         w.action = "no_action";
         w.mobile_action = "allow";
         w.severity = "low";
         w.platforms = StringList{"mac", "windows"};
         w.host_groups = StringList{"hg-1"};
       }},
      {"tenant without host groups equals an empty list",
       [](IOCModel& f, Resource& t) {
         // Copying the feed record first leaves the field changed next as the only difference.
         t.indicator = f;
         // Absent and empty host groups count as equal, so the feed's empty list stays and the
         // result does not become absent.
         t.indicator.host_groups.reset();
       },
       [](IOCModel&) {}},
      {"tenant without platforms replaces the feed's list",
       [](IOCModel& f, Resource& t) {
         t.indicator = f;
         // Here the feed's list is not empty, so the tenant's absent value is a real difference
         // and wins: the result has no platforms at all.
         t.indicator.platforms.reset();
       },
       [](IOCModel& w) { w.platforms.reset(); }},
      {"empty tenant severity and actions",
       [](IOCModel& f, Resource& t) {
         // Empty strings are values of the tenant like any others; they replace the feed's and are
         // not treated as missing.
         t.indicator = f;
         t.indicator.severity.clear();
         t.indicator.action.clear();
         t.indicator.mobile_action.clear();
       },
       [](IOCModel& w) {
         w.severity.clear();
         w.action.clear();
         w.mobile_action.clear();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IOCModel feed = FeedRecord(clock);
    Resource tenant = TenantRecord();
    c.change(feed, tenant);
    // Copied after the change and before the merge, otherwise want would miss what the case did to
    // the feed record.
    IOCModel want = feed;
    c.want(want);
    IOCModel got = MergedUpdate(feed, tenant, clock);
    EXPECT_EQ(crowdstrike::ToJson(got), crowdstrike::ToJson(want));
    EXPECT_EQ(got, want);
    // The tenant record carries "tenant-id", yet the merge does not copy it; a caller that sends
    // the result as an update has to fill it in.
    EXPECT_EQ(got.id, "") << "the caller sets the tenant id";
  }
}

TEST(CompareObjectsMerge, AppliesCheckTimeToTheResult) {
  FakeClock clock;
  IOCModel feed = FeedRecord(clock);
  // One hour past, so the merge must move it to 72 hours from the clock's now.
  feed.expiration = json::FromTimePoint(clock.Now() - std::chrono::hours(1));
  IOCModel got = MergedUpdate(feed, TenantRecord(), clock);
  EXPECT_EQ(got.expiration, json::FromTimePoint(clock.Now() + std::chrono::hours(72)));

  // With no expiration in the feed the result has none either, though the tenant record has one.
  feed.expiration.reset();
  EXPECT_FALSE(MergedUpdate(feed, TenantRecord(), clock).expiration.has_value())
      << "the tenant's expiration is never taken";
}

}  // namespace
}  // namespace zf::sync
