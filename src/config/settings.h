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
  bool log_to_console{};
  std::int64_t log_retention_days{};
  // zorvik
  std::string zorvik_api_key;
  std::string zorvik_base_url;
  bool report_status{};
  std::int64_t zorvik_connection_timeout{};  // seconds
  // crowdstrike
  std::string crowdstrike_base_url;
  std::string crowdstrike_client_id;
  std::string crowdstrike_client_secret;
  std::int64_t worker_threads{};
  std::int64_t search_bulk_size{};
  std::int64_t insert_bulk_size{};
  // indicators
  std::vector<std::string> host_groups;
  std::string default_action;
  std::string default_mobile_action;
  std::vector<std::string> default_platforms;
  std::string max_severity;
  // modes
  std::string file;
  bool clean_up{};
  bool want_version{};
  bool dump_all{};
  bool match_counts_only{};
  // The configuration file that was read, as an absolute path (not an option).
  std::string config_file;
  // crowdstrike, added later
  std::string crowdstrike_member_cid;
  std::int64_t max_requests_per_minute{};  // 0: no cap
  // outcome files (empty: not written)
  std::string summary_file;
  std::string metrics_file;
  std::string rejects_file;
  // plan run and deletion brake
  bool plan{};
  std::string plan_file;
  std::int64_t max_delete_percent{};  // 0: no brake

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
