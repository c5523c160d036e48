// The process-wide settings: filled once at start-up, read-only afterwards, so any thread may
// read them without a lock. Also the fixed name sets the settings and the feed are checked
// against, and the program's version constants.
//
// The option table (option_table.h) says which option fills which member, with its default,
// conversion and check; a default-constructed Settings holds neutral values (empty, 0, false),
// DefaultSettings() every option at its declared default.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zf::config {

struct Settings {
  // app
  std::string logfile;
  std::string loglevel;
  bool logToConsole{};
  std::int64_t logRetentionDays{};
  // zorvik
  std::string zorvikApiKey;
  std::string zorvikBaseUrl;
  bool reportStatus{};
  std::int64_t zorvikConnectionTimeout{};  // seconds
  // crowdstrike
  std::string crowdstrikeBaseUrl;
  std::string crowdstrikeClientID;
  std::string crowdstrikeClientSecret;
  std::int64_t workerThreads{};
  std::int64_t SearchBulkSize{};
  std::int64_t InsertBulkSize{};
  // indicators
  std::vector<std::string> hostGroups;
  std::string defaultAction;
  std::string defaultMobileAction;
  std::vector<std::string> defaultPlatforms;
  std::string maxSeverity;
  // modes
  std::string file;
  bool cleanUp{};
  bool wantVersion{};
  bool dumpAll{};
  bool matchCountsOnly{};
  // The configuration file that was read, as an absolute path (not an option).
  std::string configFile;
  // crowdstrike, added later
  std::string crowdstrikeMemberCID;
  std::int64_t maxRequestsPerMinute{};  // 0: no cap
  // outcome files (empty: not written)
  std::string summaryFile;
  std::string metricsFile;
  std::string rejectsFile;
  // plan run and deletion brake
  bool plan{};
  std::string planFile;
  std::int64_t maxDeletePercent{};  // 0: no brake

  bool operator==(const Settings&) const = default;
};

// Every option at its declared default, as a start-up without any configuration would read
// it (the required credentials stay empty). Built from the option table.
Settings DefaultSettings();

// The program's version, always shown with two decimals (1.30), and its scope text.
inline constexpr double kVersionNumber = 1.3;
inline constexpr std::string_view kVersionScope = "Zorvik feeder for Crowdstrike Falcon API v1";

// Fixed name sets; members are exact, case-sensitive, lower-case texts.
inline constexpr std::array<std::string_view, 5> kValidPlatforms = {"windows", "mac", "linux",
                                                                    "android", "ios"};
inline constexpr std::array<std::string_view, 2> kValidMobilePlatforms = {"android", "ios"};
inline constexpr std::array<std::string_view, 3> kValidPlatformsHashes = {"windows", "mac",
                                                                          "linux"};
inline constexpr std::array<std::string_view, 5> kValidActions = {
    "no_action", "allow", "prevent_no_ui", "prevent", "detect"};
inline constexpr std::array<std::string_view, 4> kValidMobileActions = {"no_action", "allow",
                                                                        "prevent", "detect"};

template <std::size_t N>
bool IsMember(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

}  // namespace zf::config
