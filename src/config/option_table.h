// The option table: every option the program declares, in declaration order, each entry with
// its declaration (name, kind, default, help text, secret), the Settings member its value lands
// in with the conversion on the way, and the check of that member. Declaring the options on the
// store, reading them into Settings, DefaultSettings, the usage listing and the README's
// configuration reference (tests/config/readme_test.cpp) all come from this one table, so adding
// an option is one entry here and its member in settings.h.
//
// An option declared without a default is required: absent on every layer, it stops the start.
//
// The table is built once on first use and read-only afterwards; the functions are used by the
// start-up thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "config/store.h"
#include "logging/logger.h"

namespace zf::config {

// Deployment defaults of the two base URLs (scheme and host, no trailing slash).
inline constexpr std::string_view kDefaultZorvikBaseUrl = "https://api.zorvik.com";
inline constexpr std::string_view kDefaultCrowdstrikeBaseUrl = "https://api.crowdstrike.com";

// The largest page of a query and the largest batch of an insert or update.
inline constexpr std::int64_t kMaxSearchBulkSize = 1900;
inline constexpr std::int64_t kMaxInsertBulkSize = 1000;

// When an entry's check runs. Missing required options are reported first, then the checks
// turn by turn, the entries of one turn in table order; the first fatal problem ends the start.
// The order is the one operators know from earlier releases: a new check takes kLimits.
enum class CheckTurn {
  kTransport,  // credentials only over https
  kTimeLimit,  // a feature silently switched off
  kPlatforms,
  kActions,
  kCounts,  // what the workers, queues, paging and batching need
  kLimits,
};

struct OptionEntry {
  OptionDeclaration declaration;
  // Converts a value of the option, from any layer or its declared default, into its member.
  std::function<void(const OptionValue&, Settings&)> read;
  // Checks the member once every option is read; false when it logged a fatal problem. Empty
  // when the option has no check.
  std::function<bool(const Settings&, logging::Logger&)> check;
  CheckTurn turn = CheckTurn::kLimits;
};

// Every entry, in declaration order. The store adds "config" itself.
const std::vector<OptionEntry>& OptionEntries();

// The declarations of OptionEntries(), in the same order.
const std::vector<OptionDeclaration>& OptionTable();

// Declares the options of OptionTable() on `store`, in order.
void DeclareOptions(Store& store);

// Reads every option from `store` into its member of `settings`. Returns the names of the
// options that have no value on any layer (only options without a default), in table order;
// their members are left as they were.
std::vector<std::string> ReadSettings(const Store& store, Settings& settings);

// Logs the first problem: a missing required option (the first of `missing`), else the first
// failed check in check order. False when a fatal problem was logged; warnings do not stop.
bool CheckSettings(const std::vector<std::string>& missing, const Settings& settings,
                   logging::Logger& log);

// Splits `s` at every ",", trims white space from each piece and drops the empty ones.
std::vector<std::string> SplitCommaList(std::string_view s);

}  // namespace zf::config
