#include "sync/normalise.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "crowdstrike/json.h"
#include "json/date_time.h"
#include "text/lower_case.h"

namespace zf::sync {
namespace {

using StringList = std::vector<std::string>;

// Keeps the first occurrence of each text, in order (exact comparison), in place.
void Unique(StringList& items) {
  auto kept = items.begin();
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (std::find(items.begin(), kept, *it) != kept) continue;
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  items.erase(kept, items.end());
}

// Keeps, in order, the texts that are in `set`, in place.
template <std::size_t N>
void KeepMembers(StringList& items, const std::array<std::string_view, N>& set) {
  std::erase_if(items, [&](const std::string& item) { return !config::IsMember(set, item); });
}

bool IsNetworkType(std::string_view type) {
  return type == "domain" || type == "ipv4" || type == "ipv6";
}

std::optional<int> SeverityRank(std::string_view level) {
  static constexpr std::array<std::pair<std::string_view, int>, 5> kRanks = {{
      {"informational", 0},
      {"low", 1},
      {"medium", 2},
      {"high", 3},
      {"critical", 4},
  }};
  const std::string lower = text::ToLowerUnicode(level);
  for (const auto& [name, rank] : kRanks) {
    if (name == lower) return rank;
  }
  return std::nullopt;
}

}  // namespace

void NormaliseRecord(crowdstrike::IOCModel* obj, const config::Settings& settings,
                     logging::Logger& log) {
  if (!obj->tags) obj->tags.emplace();
  Unique(*obj->tags);
  obj->host_groups = settings.host_groups;
  obj->platforms = settings.default_platforms;
  obj->action = settings.default_action;

  const std::string type = text::ToLowerUnicode(obj->type);
  if (IsNetworkType(type)) {
    obj->mobile_action = settings.default_mobile_action;
    // Network indicators cannot block: a blocking policy becomes a detection, "allow" becomes
    // no action.
    if (settings.default_action == "prevent" || settings.default_action == "prevent_no_ui") {
      obj->action = "detect";
    } else if (settings.default_action == "allow") {
      obj->action = "no_action";
    }
  } else if (type == "md5" || type == "sha256") {
    KeepMembers(*obj->platforms, config::kValidPlatformsHashes);
  } else if (type == "all_subdomains") {
    KeepMembers(*obj->platforms, config::kValidMobilePlatforms);
  }

  if (!settings.host_groups.empty()) obj->applied_globally = false;
  Unique(*obj->platforms);
  if (!settings.max_severity.empty()) {
    obj->severity = CappedSeverity(obj->severity, settings.max_severity, log);
  }
}

std::string CappedSeverity(std::string_view current_level, std::string_view max_level,
                           logging::Logger& log) {
  const auto current = SeverityRank(current_level);
  const auto max = SeverityRank(max_level);
  if (!current || !max) {
    log.Error("Unknown Severity detected",
              {logging::String("currentLevel", std::string(current_level)),
               logging::String("maxLevel", std::string(max_level))});
    return std::string(current_level);
  }
  return std::string(*max < *current ? max_level : current_level);
}

void ExtendExpiration(crowdstrike::IOCModel* zorvik_data, const Clock& clock) {
  if (!zorvik_data->expiration) return;
  const auto now = clock.Now();
  // Compared as seconds and nanoseconds: a feed may carry dates far outside the range of the
  // system clock's time points.
  const crowdstrike::DateTime& expiration = *zorvik_data->expiration;
  const crowdstrike::DateTime limit = json::FromTimePoint(now + std::chrono::hours(70));
  if (std::pair(expiration.unix_seconds, expiration.nanos) >
      std::pair(limit.unix_seconds, limit.nanos)) {
    return;
  }
  zorvik_data->expiration = json::FromTimePoint(now + std::chrono::hours(72));
}

}  // namespace zf::sync
