// The process-wide settings: filled once at start-up, read-only afterwards, so any thread may
// read them without a lock. Also the fixed name sets the settings and the feed are checked
// against, and the program's version constants.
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
  std::string logfile = "zorvik.log";
  std::string loglevel = "info";
  bool logToConsole = true;
  std::int64_t logRetentionDays = 14;
  // zorvik
  std::string zorvikApiKey;
  std::string zorvikBaseUrl;
  bool reportStatus = true;
  std::int64_t zorvikConnectionTimeout = 600;  // seconds
  // crowdstrike
  std::string crowdstrikeBaseUrl;
  std::string crowdstrikeClientID;
  std::string crowdstrikeClientSecret;
  std::int64_t workerThreads = 10;
  std::int64_t SearchBulkSize = 1900;
  std::int64_t InsertBulkSize = 1000;
  // indicators
  std::vector<std::string> hostGroups;
  std::string defaultAction = "detect";
  std::string defaultMobileAction = "prevent";
  std::vector<std::string> defaultPlatforms = {"windows", "mac", "linux", "android", "ios"};
  std::string maxSeverity;
  // modes
  std::string file;
  bool cleanUp = false;
  bool wantVersion = false;
  bool dumpAll = false;
  bool matchCountsOnly = false;
  // The configuration file that was read, as an absolute path.
  std::string configFile;
  // crowdstrike, added later
  std::string crowdstrikeMemberCID;
  std::int64_t maxRequestsPerMinute = 0;  // 0: no cap
  // outcome files (empty: not written)
  std::string summaryFile;
  std::string metricsFile;
  std::string rejectsFile;
  // plan run and deletion brake
  bool plan = false;
  std::string planFile;
  std::int64_t maxDeletePercent = 0;  // 0: no brake
};

// The program's version, always shown with two decimals (1.30), and its scope text.
inline constexpr double kVersionNumber = 1.3;
inline constexpr std::string_view kVersionScope = "Zorvik feeder for Crowdstrike Falcon API v1";

// Fixed name sets; members are exact, case-sensitive, lower-case texts.
inline constexpr std::array<std::string_view, 5> validPlatforms = {"windows", "mac", "linux",
                                                                   "android", "ios"};
inline constexpr std::array<std::string_view, 2> validMobilePlatforms = {"android", "ios"};
inline constexpr std::array<std::string_view, 3> validPlatformsHashes = {"windows", "mac", "linux"};
inline constexpr std::array<std::string_view, 5> validActions = {
    "no_action", "allow", "prevent_no_ui", "prevent", "detect"};
inline constexpr std::array<std::string_view, 4> validMobileActions = {"no_action", "allow",
                                                                       "prevent", "detect"};

template <std::size_t N>
bool IsMember(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

}  // namespace zf::config
