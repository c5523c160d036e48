// The feed indicator rules: NormaliseRecord, CappedSeverity and ExtendExpiration.
#include "sync/normalise.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "crowdstrike/json.h"
#include "json/date_time.h"
#include "support/log_capture.h"

namespace zf::sync {
namespace {

using crowdstrike::IOCModel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using StringList = std::vector<std::string>;

IOCModel Record(std::string type, std::string value = "x") {
  IOCModel record;
  record.type = std::move(type);
  record.value = std::move(value);
  return record;
}

struct ActionCase {
  std::string default_action;
  std::string type;
  std::string want_action;
  // Because the setting is "prevent", "allow" here means the record's own value was kept.
  std::string want_mobile_action;  // the record starts with mobile_action "allow"
};

TEST(Validate, ActionFollowsPolicyAndType) {
  // For addresses and domains the blocking defaults turn into "detect" and "allow" into
  // "no_action", while "detect" and "no_action" stay; the mobile action comes from the settings.
  // Hashes and url take the default action as it is and keep the record's mobile action. IPv6
  // shows that the type is matched in any case.
  const std::vector<ActionCase> cases = {
      {"prevent_no_ui", "ipv4", "detect", "prevent"},
      {"prevent", "domain", "detect", "prevent"},
      {"prevent", "IPv6", "detect", "prevent"},
      {"prevent_no_ui", "sha256", "prevent_no_ui", "allow"},
      {"allow", "domain", "no_action", "prevent"},
      {"allow", "md5", "allow", "allow"},
      {"detect", "ipv4", "detect", "prevent"},
      {"no_action", "ipv6", "no_action", "prevent"},
      {"prevent", "url", "prevent", "allow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.default_action + " " + c.type);
    testing::TestLogger log;
    config::Settings settings = config::DefaultSettings();
    settings.default_action = c.default_action;
    settings.default_mobile_action = "prevent";
    IOCModel record = Record(c.type);
    // No case wants this value, so it would show if the feed's own action got through.
    record.action = "feed-action";
    record.mobile_action = "allow";
    NormaliseRecord(&record, settings, log.logger);
    EXPECT_EQ(record.action, c.want_action);
    EXPECT_EQ(record.mobile_action, c.want_mobile_action);
    // Matching ignores case, but the spelling of the type must not be rewritten.
    EXPECT_EQ(record.type, c.type);
  }
}

struct PlatformCase {
  StringList defaults;
  std::string type;
  StringList want;
};

TEST(Validate, PlatformsComeFromSettingsFilteredByTypeAndDeduplicated) {
  const StringList win_linux_android = {"windows", "linux", "android"};
  // Hashes lose android, all_subdomains keeps only android, and ipv6 and domain keep all the
  // defaults. Duplicates go and the first occurrence sets the order: ios, mac, ios, windows, mac
  // becomes ios, mac, windows.
  const std::vector<PlatformCase> cases = {
      {win_linux_android, "md5", {"windows", "linux"}},
      {win_linux_android, "SHA256", {"windows", "linux"}},
      {win_linux_android, "all_subdomains", {"android"}},
      {win_linux_android, "ipv6", {"windows", "linux", "android"}},
      {{"ios", "mac", "ios", "windows", "mac"}, "domain", {"ios", "mac", "windows"}},
      {{"mac", "android", "mac"}, "sha256", {"mac"}},
      {{"android", "android"}, "md5", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    testing::TestLogger log;
    config::Settings settings = config::DefaultSettings();
    settings.default_platforms = c.defaults;
    IOCModel record = Record(c.type);
    // Overwritten by the defaults, even "windows", which is a valid platform: the feed has no say
    // in the list.
    record.platforms = StringList{"feed-platform", "windows"};
    NormaliseRecord(&record, settings, log.logger);
    // When the filter removes everything, as with android alone for md5, the result is an empty
    // list and not an absent one.
    ASSERT_TRUE(record.platforms.has_value());
    EXPECT_EQ(*record.platforms, c.want);
  }
}

TEST(Validate, TagsDeduplicatedInOrderAndAlwaysAList) {
  testing::TestLogger log;
  config::Settings settings = config::DefaultSettings();
  IOCModel tagged = Record("ipv4");
  tagged.tags = StringList{"a", "b", "a", "c", "A"};
  NormaliseRecord(&tagged, settings, log.logger);
  // Tags are compared with their case, so "a" and "A" both stay; only the second "a" goes.
  EXPECT_THAT(tagged.tags.value(), ElementsAre("a", "b", "c", "A"));

  IOCModel untagged = Record("ipv4");
  NormaliseRecord(&untagged, settings, log.logger);
  ASSERT_TRUE(untagged.tags.has_value());
  EXPECT_THAT(*untagged.tags, IsEmpty());
  // The empty list has to reach the JSON as [], not be left out.
  EXPECT_EQ(crowdstrike::ToJson(untagged).find("\"tags\":[]") != std::string::npos, true);
}

TEST(Validate, HostGroupsReplaceTheFeedsAndClearAppliedGlobally) {
  testing::TestLogger log;
  config::Settings with_groups = config::DefaultSettings();
  with_groups.host_groups = {"g1", "g2"};
  IOCModel record = Record("md5");
  record.host_groups = StringList{"feed-group"};
  record.applied_globally = true;
  NormaliseRecord(&record, with_groups, log.logger);
  EXPECT_THAT(record.host_groups.value(), ElementsAre("g1", "g2"));
  // Configured groups and a global indicator exclude each other, so the feed's true is turned into
  // false.
  EXPECT_EQ(record.applied_globally, std::optional<bool>(false));

  config::Settings no_groups = config::DefaultSettings();
  IOCModel global = Record("md5");
  global.host_groups = StringList{"feed-group"};
  global.applied_globally = true;
  NormaliseRecord(&global, no_groups, log.logger);
  // The feed's groups are dropped even when the settings have none to put in their place.
  EXPECT_THAT(global.host_groups.value(), IsEmpty());
  EXPECT_EQ(global.applied_globally, std::optional<bool>(true));

  IOCModel absent = Record("md5");
  NormaliseRecord(&absent, no_groups, log.logger);
  // Without groups the flag is left as it came: true stays true, and absent is not turned into
  // false.
  EXPECT_FALSE(absent.applied_globally.has_value());
}

TEST(Validate, SeverityCappedOnlyWhenAMaximumIsSet) {
  testing::TestLogger log;
  config::Settings capped = config::DefaultSettings();
  capped.max_severity = "High";
  IOCModel critical = Record("md5");
  critical.severity = "critical";
  NormaliseRecord(&critical, capped, log.logger);
  // The result takes the spelling of the setting, "High", not a lower-cased form.
  EXPECT_EQ(critical.severity, "High");

  IOCModel low = Record("md5");
  low.severity = "low";
  NormaliseRecord(&low, capped, log.logger);
  EXPECT_EQ(low.severity, "low");

  IOCModel missing = Record("md5");
  NormaliseRecord(&missing, capped, log.logger);
  // An empty severity has no rank, so it is logged and left empty rather than raised to the
  // maximum.
  EXPECT_EQ(missing.severity, "");
  EXPECT_THAT(log.captured->Entries(),
              ElementsAre("error\tUnknown Severity detected\t"
                          "{\"currentLevel\": \"\", \"maxLevel\": \"High\"}"));

  // A logger of its own, because the first one already holds the error from the record without
  // severity.
  testing::TestLogger quiet;
  config::Settings uncapped = config::DefaultSettings();
  IOCModel unknown = Record("md5");
  unknown.severity = "bogus";
  NormaliseRecord(&unknown, uncapped, quiet.logger);
  // Without a maximum the severity is not looked at, so even an unknown word passes without a log
  // line.
  EXPECT_EQ(unknown.severity, "bogus");
  EXPECT_THAT(quiet.captured->Entries(), IsEmpty());
}

TEST(Validate, OtherFieldsPassThrough) {
  testing::TestLogger log;
  config::Settings settings = config::DefaultSettings();
  IOCModel record = Record("Domain", "Evil.Example");
  record.description = "d";
  record.source = "src";
  record.instruction_feeder = "REVOKE";
  // Long past, yet it must come back unchanged: moving expirations is the work of
  // ExtendExpiration, which NormaliseRecord does not do.
  record.expiration = crowdstrike::DateTime{1000, 5, 3600};
  // Taken before the call, since NormaliseRecord changes the record in place.
  IOCModel want = record;
  NormaliseRecord(&record, settings, log.logger);
  EXPECT_EQ(record.value, want.value);
  EXPECT_EQ(record.description, want.description);
  EXPECT_EQ(record.source, want.source);
  EXPECT_EQ(record.instruction_feeder, want.instruction_feeder);
  EXPECT_EQ(record.expiration, want.expiration);
}

struct SeverityCase {
  std::string current;
  std::string max;
  std::string want;
  bool logs_unknown;
};

TEST(CheckSeverity, Table) {
  // The lower of the two wins in its own spelling: Medium capped at LOW gives LOW, while HIGH
  // against high is not above it and stays HIGH. If either word is unknown, the current one is
  // returned and the error logged, even when both are the same, as with severe.
  const std::vector<SeverityCase> cases = {
      {"critical", "High", "High", false},
      {"low", "High", "low", false},
      {"HIGH", "high", "HIGH", false},
      {"high", "informational", "informational", false},
      {"Informational", "low", "Informational", false},
      {"Medium", "LOW", "LOW", false},
      {"critical", "critical", "critical", false},
      {"", "high", "", true},
      {"medium", "extreme", "medium", true},
      {"severe", "severe", "severe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " / " + c.max);
    testing::TestLogger log;
    EXPECT_EQ(CappedSeverity(c.current, c.max, log.logger), c.want);
    if (c.logs_unknown) {
      EXPECT_THAT(log.captured->Entries(),
                  ElementsAre("error\tUnknown Severity detected\t{\"currentLevel\": \"" +
                              c.current + "\", \"maxLevel\": \"" + c.max + "\"}"));
    } else {
      EXPECT_THAT(log.captured->Entries(), IsEmpty());
    }
  }
}

TEST(CheckTime, PullsNearAndPastExpirationsTo72HoursAhead) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  FakeClock clock;
  // The wanted times are computed from this value, and ExtendExpiration reads the same clock
  // later. The cases at the 70 hour mark, one second apart, hold only because both see the same
  // time.
  const auto now = clock.Now();
  const auto in72h = json::FromTimePoint(now + hours(72));
  struct Case {
    std::string name;
    std::optional<crowdstrike::DateTime> expiration;
    std::optional<crowdstrike::DateTime> want;
  };
  const auto at = [&](std::chrono::system_clock::duration d) {
    return json::FromTimePoint(now + d);
  };
  crowdstrike::DateTime far_future{253402300799, 0, 0};  // 9999-12-31T23:59:59Z
  crowdstrike::DateTime year1;                           // 0001-01-01T00:00:00Z
  // The 71 hour value with an offset of two hours (7200 seconds). Being more than 70 hours ahead,
  // it must come back with that offset and not be rewritten.
  crowdstrike::DateTime offset71h = at(hours(71));
  offset71h.offset_seconds = 7200;
  // The limit of 70 hours is inclusive: exactly 70 hours moves to 72, one second more stays. Later
  // times are never shortened, so the far future remains, and an absent expiration is not filled
  // in.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt},
      {"71 hours ahead", at(hours(71)), at(hours(71))},
      {"70 hours and a second ahead", at(hours(70) + seconds(1)), at(hours(70) + seconds(1))},
      {"exactly 70 hours ahead", at(hours(70)), in72h},
      {"69 hours ahead", at(hours(69) + minutes(59)), in72h},
      {"now", at(hours(0)), in72h},
      {"in the past", at(-hours(1000)), in72h},
      {"year 1", year1, in72h},
      {"far future", far_future, far_future},
      {"other offset keeps its form", offset71h, offset71h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IOCModel record = Record("md5");
    record.expiration = c.expiration;
    ExtendExpiration(&record, clock);
    EXPECT_EQ(record.expiration, c.want);
  }
}

}  // namespace
}  // namespace zf::sync
