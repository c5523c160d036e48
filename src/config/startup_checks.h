// Start-up checks against careless settings: keys and sections of config.ini that no option
// declares (each named with the closest known one), credentials given on the command line
// (where every local user can read them), plain-http base URLs to other hosts than the local
// machine, and values that would silently disable a feature.
//
// Pure functions over the store and the settings, plus warnings through the logger; used by
// the start-up thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/store.h"
#include "logging/logger.h"

namespace zf::config {

// The entry of `known` with the smallest edit distance to `name` (compared in lower case);
// the first of equals. Empty when `known` is empty.
std::string ClosestName(std::string_view name, const std::vector<std::string>& known);

// One warning per section of the file that no option uses and per key of a known section that
// no option declares, each naming the closest known section or key.
void WarnUnknownFileKeys(const Store& store, const std::vector<OptionDeclaration>& options,
                         logging::Logger& log);

// One warning per secret option given on the command line, naming the environment variable to
// use instead; the value is never written.
void WarnSecretsOnCommandLine(const Store& store, const std::vector<OptionDeclaration>& options,
                              logging::Logger& log);

// True when `url` is http:// to a host other than a loopback address (localhost, 127.0.0.0/8,
// ::1): such a URL would send the credentials over the network unencrypted.
bool IsPlainHttpToAnotherHost(std::string_view url);

// True for a severity level (informational, low, medium, high, critical) in any case.
bool IsSeverityLevel(std::string_view level);

}  // namespace zf::config
