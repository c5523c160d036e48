/*
 * Runs the complete start-up through StartupFixture and checks what comes out of it. A test edits
 * the fixture's ini map, environment or arguments, calls Init, and then reads either the settings
 * of a Started outcome or the code of an ExitRequest. The tests tell apart three failing ends:
 * code 1 with one log entry for a value that fails a check, code 1 with text on standard error
 * when the configuration can't be loaded, and code 2 for a rejected command line. The last two
 * tests cover SplitCommaList and OptionTable without the fixture.
 */
#include "config/init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "startup_fixture.h"

namespace zf::config {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::StartupFixture;

// Returns a reference into `outcome`, so callers keep the outcome in a local variable for as long
// as they read the settings. If start-up ended early, this records a failure and hands back
// default settings, which lets the caller's other expectations run instead of having std::get
// throw.
const Settings& SettingsOf(const std::variant<Started, ExitRequest>& outcome) {
  if (auto* exit = std::get_if<ExitRequest>(&outcome)) {
    ADD_FAILURE() << "start-up ended with exit code " << exit->code;
    // Static, because the returned reference has to outlive this call.
    static const Settings empty;
    return empty;
  }
  return std::get<Started>(outcome).settings;
}

// Checks the values that hold when a test changes nothing. The three credentials are no defaults:
// start-up refuses to run when one is missing, so the fixture has to supply them.
TEST(InitTest, DefaultsOfEveryKey) {
  StartupFixture f;
  const auto outcome = f.Init();
  const Settings& s = SettingsOf(outcome);
  EXPECT_EQ(s.logfile, f.LogPath());
  EXPECT_EQ(s.loglevel, "info");
  EXPECT_FALSE(s.log_to_console);
  EXPECT_EQ(s.log_retention_days, 14);
  EXPECT_EQ(s.zorvik_api_key, "zk-test-key");
  EXPECT_EQ(s.zorvik_base_url, kDefaultZorvikBaseUrl);
  EXPECT_TRUE(s.report_status);
  EXPECT_EQ(s.zorvik_connection_timeout, 600);
  EXPECT_EQ(s.crowdstrike_base_url, kDefaultCrowdstrikeBaseUrl);
  EXPECT_EQ(s.crowdstrike_client_id, "client-id");
  EXPECT_EQ(s.crowdstrike_client_secret, "client-secret");
  EXPECT_EQ(s.worker_threads, 10);
  EXPECT_EQ(s.search_bulk_size, 1900);
  EXPECT_EQ(s.insert_bulk_size, 1000);
  EXPECT_THAT(s.host_groups, IsEmpty());
  EXPECT_EQ(s.default_action, "detect");
  EXPECT_EQ(s.default_mobile_action, "prevent");
  EXPECT_THAT(s.default_platforms, ElementsAre("windows", "mac", "linux", "android", "ios"));
  EXPECT_EQ(s.max_severity, "");
  EXPECT_EQ(s.file, "");
  EXPECT_FALSE(s.clean_up);
  EXPECT_FALSE(s.want_version);
  EXPECT_FALSE(s.dump_all);
  EXPECT_FALSE(s.match_counts_only);
  EXPECT_EQ(s.crowdstrike_member_cid, "");
  // Zero is a permitted cap; the check on this key turns away negative numbers only.
  EXPECT_EQ(s.max_requests_per_minute, 0);
  // A clean start logs nothing of its own (the flush of a file cannot fail).
  EXPECT_THAT(f.LogEntries(), IsEmpty());
  // An exact comparison, so a further line printed during a normal start would fail here.
  EXPECT_EQ(f.out, "loading configuration config.ini\n");
}

// Sets options through the file, the environment and the command line in one run, each key in one
// layer only. It shows that every layer is read, not which one wins.
TEST(InitTest, ValuesFromEveryLayerAreReadAndConverted) {
  StartupFixture f;
  f.ini["app"]["loglevel"] = "WARNING";
  f.ini["app"]["logRetentionDays"] = "3";
  f.ini["zorvik"]["baseUrl"] = "http://127.0.0.1:1";
  f.ini["zorvik"]["reportStatus"] = "false";
  f.ini["crowdstrike"]["baseURL"] = "http://127.0.0.1:2";  // key case does not matter
  f.ini["crowdstrike"]["workerThreads"] = "4";
  f.ini["indicators"]["hostGroups"] = "a, b ,,c";
  // The empty piece between the commas is dropped, so two platforms remain and the check for
  // unknown platforms never sees an empty name.
  f.ini["indicators"]["defaultPlatforms"] = "windows,,linux";
  f.ini["indicators"]["defaultAction"] = "allow";
  f.ini["indicators"]["defaultMobileAction"] = "no_action";
  f.ini["indicators"]["maxSeverity"] = "medium";
  // The environment name is the option name in upper case with the dot turned into an underscore:
  // modes.file becomes MODES_FILE.
  f.env["MODES_FILE"] = "/tmp/feed.json";
  f.env["CROWDSTRIKE_SEARCHBULKSIZE"] = "5000";
  // --modes.cleanUp may stand alone and then means true. --version needs its =true, since the bare
  // form is rejected with code 2 in RejectedCommandLineEndsWithTwo.
  f.args = {"--crowdstrike.InsertBulkSize=1500", "--modes.cleanUp", "--version=true",
            "--modes.dumpAll=true", "--modes.matchCountOnly"};
  const auto outcome = f.Init();
  const Settings& s = SettingsOf(outcome);
  EXPECT_EQ(s.loglevel, "WARNING");
  // The setting keeps the text as it was written, while the logger holds the level derived from
  // it.
  EXPECT_EQ(std::get<Started>(outcome).log->level(), logging::Level::kWarn);
  EXPECT_EQ(s.log_retention_days, 3);
  EXPECT_EQ(s.zorvik_base_url, "http://127.0.0.1:1");
  EXPECT_FALSE(s.report_status);
  EXPECT_EQ(s.crowdstrike_base_url, "http://127.0.0.1:2");
  EXPECT_EQ(s.worker_threads, 4);
  // Both bulk sizes were given above their caps: 5000 is lowered to 1900 here, and 1500 to 1000 on
  // the next line.
  EXPECT_EQ(s.search_bulk_size, 1900);
  EXPECT_EQ(s.insert_bulk_size, 1000);
  EXPECT_THAT(s.host_groups, ElementsAre("a", "b", "c"));
  EXPECT_THAT(s.default_platforms, ElementsAre("windows", "linux"));
  EXPECT_EQ(s.default_action, "allow");
  EXPECT_EQ(s.default_mobile_action, "no_action");
  EXPECT_EQ(s.max_severity, "medium");
  EXPECT_EQ(s.file, "/tmp/feed.json");
  EXPECT_TRUE(s.clean_up);
  EXPECT_TRUE(s.want_version);
  EXPECT_TRUE(s.dump_all);
  EXPECT_TRUE(s.match_counts_only);
}

// Too large a size is lowered without a message, unlike a size below 1, which ends start-up in
// ChecksStopAtTheFirstProblem.
TEST(InitTest, BulkSizeCaps) {
  struct Case {
    std::string search, insert;
    std::int64_t want_search, want_insert;
  };
  // The rows sit on both sides of each cap: 1900 stays, 1901 becomes 1900. The last row shows that
  // the file accepts the prefixed number forms, with 0x10 read as 16.
  const std::vector<Case> cases = {
      {"5000", "1500", 1900, 1000}, {"1900", "1000", 1900, 1000},
      {"1901", "1001", 1900, 1000}, {"1", "1", 1, 1},
      {"250", "0x10", 250, 16},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each row keeps the ini edits and log entries of one row out of the next.
    StartupFixture f;
    f.ini["crowdstrike"]["SearchBulkSize"] = c.search;
    f.ini["crowdstrike"]["InsertBulkSize"] = c.insert;
    const auto outcome = f.Init();
    const Settings& s = SettingsOf(outcome);
    EXPECT_EQ(s.search_bulk_size, c.want_search) << c.search;
    EXPECT_EQ(s.insert_bulk_size, c.want_insert) << c.insert;
    EXPECT_THAT(f.LogEntries(), IsEmpty()) << "caps are applied without a message";
  }
}

TEST(InitTest, MemberCidAndRequestCapAreRead) {
  StartupFixture f;
  f.ini["crowdstrike"]["memberCID"] = "0123abcd";
  f.ini["crowdstrike"]["maxRequestsPerMinute"] = "600";
  const auto outcome = f.Init();
  const Settings& s = SettingsOf(outcome);
  // The CID stays text, so its leading zero survives.
  EXPECT_EQ(s.crowdstrike_member_cid, "0123abcd");
  EXPECT_EQ(s.max_requests_per_minute, 600);
}

// A number without a unit counts seconds here, although ParseDurationText reads the same text as
// nanoseconds; taken that way, 600 would come out as 0. Text with units is cut down to whole
// seconds, so 1500ms gives 1, 999ms gives 0 and 2m30.9s gives 150.
TEST(InitTest, ConnectionTimeoutCountsWholeSeconds) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"600", 600}, {"45", 45},    {"10m", 600}, {"1h30m", 5400},
      {"90s", 90},  {"1500ms", 1}, {"999ms", 0}, {"2m30.9s", 150},
  };
  for (const auto& [text, seconds] : cases) {
    StartupFixture f;
    f.ini["zorvik"]["connectionTimeout"] = text;
    const auto outcome = f.Init();
    EXPECT_EQ(SettingsOf(outcome).zorvik_connection_timeout, seconds) << text;
  }
}

// The default of reportStatus is true, so the rows for "yes" and "off" show that unrecognised text
// turns into false and does not fall back to the default.
TEST(InitTest, BooleanTexts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"yes", false}, {"TRUE", true}, {"1", true},    {"True", true},
      {"t", true},    {"0", false},   {"off", false},
  };
  for (const auto& [text, value] : cases) {
    StartupFixture f;
    f.ini["zorvik"]["reportStatus"] = text;
    const auto outcome = f.Init();
    EXPECT_EQ(SettingsOf(outcome).report_status, value) << text;
  }
}

// Only a missing credential is refused. The API key is taken out of the file and found in the
// environment, and the client ID is present but empty, which counts as supplied.
TEST(InitTest, CredentialsFromTheEnvironmentOrEmptyInTheFileAreSupplied) {
  StartupFixture f;
  f.ini["zorvik"].erase("apiKey");
  f.ini["crowdstrike"]["clientID"] = "";
  f.env["ZORVIK_APIKEY"] = "from-env";
  const auto outcome = f.Init();
  const Settings& s = SettingsOf(outcome);
  EXPECT_EQ(s.zorvik_api_key, "from-env");
  EXPECT_EQ(s.crowdstrike_client_id, "");
}

// Fixes the order of the checks: credentials, platforms, action, mobile action, then the counts.
// Rows with several problems expect only the first to be reported, so reordering the checks
// changes what users see.
TEST(InitTest, ChecksStopAtTheFirstProblem) {
  struct Case {
    std::string name;
    // Section, then key, then the new value. An empty optional removes the key from the fixture's
    // file, which is not the same as setting it to an empty string.
    std::map<std::string, std::map<std::string, std::optional<std::string>>> edits;
    std::string message;
  };
  const std::optional<std::string> remove;
  // Text that is no number counts as 0 when it comes from the file, which is why workerThreads =
  // many is reported as "got 0". In a list the first unknown name is reported: mac, bsd, beos
  // stops at bsd.
  const std::vector<Case> cases = {
      {"api key missing",
       {{"zorvik", {{"apiKey", remove}}}},
       "config parameter `zorvik.apiKey` missing; this parameter is required"},
      {"client id missing",
       {{"crowdstrike", {{"clientID", remove}}}},
       "config parameter `crowdstrike.clientID` missing; this parameter is required"},
      {"client secret missing",
       {{"crowdstrike", {{"clientSecret", remove}}}},
       "config parameter `crowdstrike.clientSecret` missing; this parameter is required"},
      {"platform case matters",
       {{"indicators", {{"defaultPlatforms", "Windows"}}}},
       "platform Windows unknown"},
      {"first unknown platform",
       {{"indicators", {{"defaultPlatforms", "mac, bsd, beos"}}}},
       "platform bsd unknown"},
      {"action case matters",
       {{"indicators", {{"defaultAction", "Detect"}}}},
       "action Detect unknown"},
      {"mobile action",
       {{"indicators", {{"defaultMobileAction", "prevent_no_ui"}}}},
       "mobile action prevent_no_ui unknown"},
      {"no worker",
       {{"crowdstrike", {{"workerThreads", "0"}}}},
       "config parameter `crowdstrike.workerThreads` must be at least 1, got 0"},
      {"worker count that is no number",
       {{"crowdstrike", {{"workerThreads", "many"}}}},
       "config parameter `crowdstrike.workerThreads` must be at least 1, got 0"},
      {"search bulk size",
       {{"crowdstrike", {{"SearchBulkSize", "0"}}}},
       "config parameter `crowdstrike.SearchBulkSize` must be at least 1, got 0"},
      {"insert bulk size",
       {{"crowdstrike", {{"InsertBulkSize", "-5"}}}},
       "config parameter `crowdstrike.InsertBulkSize` must be at least 1, got -5"},
      {"credential before everything",
       {{"zorvik", {{"apiKey", remove}}},
        {"crowdstrike", {{"clientSecret", remove}, {"workerThreads", "0"}}},
        {"indicators", {{"defaultPlatforms", "x"}, {"defaultAction", "y"}}}},
       "config parameter `zorvik.apiKey` missing; this parameter is required"},
      {"client id before client secret",
       {{"crowdstrike", {{"clientID", remove}, {"clientSecret", remove}}}},
       "config parameter `crowdstrike.clientID` missing; this parameter is required"},
      {"platform before action",
       {{"indicators", {{"defaultPlatforms", "x"}, {"defaultAction", "y"}}}},
       "platform x unknown"},
      {"action before mobile action",
       {{"indicators", {{"defaultAction", "y"}, {"defaultMobileAction", "z"}}}},
       "action y unknown"},
      {"mobile action before the counts",
       {{"indicators", {{"defaultMobileAction", "z"}}}, {"crowdstrike", {{"workerThreads", "0"}}}},
       "mobile action z unknown"},
      {"counts in key order",
       {{"crowdstrike",
         {{"workerThreads", "0"}, {"SearchBulkSize", "0"}, {"InsertBulkSize", "0"}}}},
       "config parameter `crowdstrike.workerThreads` must be at least 1, got 0"},
      {"search before insert",
       {{"crowdstrike", {{"SearchBulkSize", "-1"}, {"InsertBulkSize", "0"}}}},
       "config parameter `crowdstrike.SearchBulkSize` must be at least 1, got -1"},
      {"a negative request cap",
       {{"crowdstrike", {{"maxRequestsPerMinute", "-5"}}}},
       "config parameter `crowdstrike.maxRequestsPerMinute` must not be negative, got -5"},
  };
  for (const auto& c : cases) {
    StartupFixture f;
    for (const auto& [section, keys] : c.edits) {
      for (const auto& [key, value] : keys) {
        if (value) {
          f.ini[section][key] = *value;
        } else {
          f.ini[section].erase(key);
        }
      }
    }
    const auto outcome = f.Init();
    // Ends the test on a wrong outcome, because std::get below would throw if start-up had
    // succeeded.
    ASSERT_TRUE(std::holds_alternative<ExitRequest>(outcome)) << c.name;
    EXPECT_EQ(std::get<ExitRequest>(outcome).code, 1) << c.name;
    // ElementsAre with one matcher demands exactly one entry, made of the level, a tab and the
    // message, so a second complaint would fail the row.
    EXPECT_THAT(f.LogEntries(), ElementsAre("error\t" + c.message)) << c.name;
  }
}

// Without a configuration file there is no log to write to yet, so the message goes to the
// standard error of the test process itself and has to be captured there.
TEST(InitTest, UnloadableConfigurationEndsWithOneBeforeAnyLog) {
  StartupFixture f;
  f.write_ini = false;
  ::testing::internal::CaptureStderr();
  const auto outcome = f.Init();
  // Fetched before the first ASSERT, which could leave the test early and keep standard error
  // redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<ExitRequest>(outcome));
  EXPECT_EQ(std::get<ExitRequest>(outcome).code, 1);
  // Matches only the fixed middle of the message; what stands before it and the reason after the
  // last colon are left open.
  EXPECT_THAT(err, HasSubstr(" failed to load config.ini: Fatal error config file: "));
  EXPECT_FALSE(std::filesystem::exists(f.LogPath()));
}

// The command line is stricter than the file: SearchBulkSize=ten is rejected here, whereas a
// worker count of "many" in the file is read as 0 and fails a later check with code 1. A request
// for help also ends with 2.
TEST(InitTest, RejectedCommandLineEndsWithTwo) {
  // The element type is spelled out because a range-for can't deduce it from nested braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-such-option"}, std::vector<std::string>{"--version"},
        std::vector<std::string>{"--crowdstrike.SearchBulkSize=ten"},
        std::vector<std::string>{"--help"}}) {
    StartupFixture f;
    f.args = args;
    const auto outcome = f.Init();
    ASSERT_TRUE(std::holds_alternative<ExitRequest>(outcome)) << args[0];
    EXPECT_EQ(std::get<ExitRequest>(outcome).code, 2) << args[0];
    // The command line is judged before the log is opened, so a rejected call leaves no log file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(f.LogPath())) << args[0];
  }
}

// Feeds secrets in through the environment, both command-line forms and the file, then uses an
// unknown option to make start-up fail and print its usage listing.
TEST(InitTest, UsageListingNeverShowsSecrets) {
  StartupFixture f;
  f.env["ZORVIK_APIKEY"] = "env-api-key-value";
  f.args = {"--crowdstrike.clientSecret=cli-secret-value", "--zorvik.apiKey", "cli-api-key",
            "--bogus"};
  const auto outcome = f.Init();
  ASSERT_TRUE(std::holds_alternative<ExitRequest>(outcome));
  for (std::string_view secret :
       {"env-api-key-value", "cli-secret-value", "cli-api-key", "zk-test-key", "client-secret"}) {
    // Both streams are searched, so moving the listing from one to the other can't hide a leak.
    EXPECT_THAT(f.out + f.err, ::testing::Not(HasSubstr(std::string(secret))));
  }
  // The option names must still be listed. This also proves that a listing was printed, since the
  // checks above would pass on empty output.
  EXPECT_THAT(f.err, HasSubstr("zorvik.apiKey"));
  EXPECT_THAT(f.err, HasSubstr("crowdstrike.clientSecret"));
}

// Blanks are trimmed around a piece but kept inside it, and order and duplicates are preserved:
// "a,a" gives two items. Text made only of commas and blanks gives an empty list.
TEST(SplitCommaListTest, SplitsTrimsAndDropsEmptyPieces) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"windows, mac , linux , android , ios", {"windows", "mac", "linux", "android", "ios"}},
      {"", {}},
      {" , ,", {}},
      {"a, b ,,c", {"a", "b", "c"}},
      {"a,a", {"a", "a"}},
      {"\tone two\t", {"one two"}},
  };
  for (const auto& [text, items] : cases) {
    EXPECT_THAT(SplitCommaList(text), ElementsAreArray(items)) << text;
  }
}

// The names are compared in order and in full, so an option that is added, renamed or moved in the
// table needs the same change here.
TEST(OptionTableTest, DeclarationOrderAndEnvironmentNames) {
  std::vector<std::string> names;
  for (const auto& option : OptionTable()) names.push_back(option.name);
  EXPECT_THAT(
      names,
      ElementsAre(
          "app.logfile", "app.loglevel", "app.logToConsole", "app.logRetentionDays",
          "zorvik.apiKey", "zorvik.baseUrl", "zorvik.reportStatus", "zorvik.connectionTimeout",
          "crowdstrike.baseUrl", "crowdstrike.clientID", "crowdstrike.clientSecret",
          "crowdstrike.memberCID", "crowdstrike.workerThreads", "crowdstrike.SearchBulkSize",
          "crowdstrike.InsertBulkSize", "indicators.hostGroups", "indicators.defaultAction",
          "indicators.defaultMobileAction", "indicators.defaultPlatforms", "indicators.maxSeverity",
          "modes.file", "modes.cleanUp", "version", "modes.matchCountOnly", "modes.dumpAll",
          "crowdstrike.maxRequestsPerMinute", "app.summaryFile", "app.metricsFile",
          "app.rejectsFile", "modes.plan", "modes.planFile", "sync.maxDeletePercent"));
  EXPECT_EQ(EnvironmentName("crowdstrike.clientID"), "CROWDSTRIKE_CLIENTID");
  EXPECT_EQ(EnvironmentName("version"), "VERSION");
  for (const auto& option : OptionTable()) {
    // Exactly these two options are marked secret; the client ID is not. Comparing the flag for
    // every option catches a missing mark as well as an extra one.
    const bool secret = option.name == "zorvik.apiKey" || option.name == "crowdstrike.clientSecret";
    EXPECT_EQ(option.secret, secret) << option.name;
    if (secret) {
      // A secret has no default text, in keeping with the start-up check that refuses a missing
      // credential.
      EXPECT_FALSE(option.text_default.has_value()) << option.name;
    }
  }
}

}  // namespace
}  // namespace zf::config
