// The process-wide settings: filled once at start-up, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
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
};

}  // namespace zf::config
