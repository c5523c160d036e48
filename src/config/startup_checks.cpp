/*
 * Compares the keys read from the configuration file and the options given on the command line
 * with the declared options, and classifies single values. The warning functions expect a store
 * whose load has finished, since its file and command-line layers are filled there. Names are
 * folded to lower case for comparison, while suggestions keep the declared spelling. Nothing here
 * changes a setting or stops start-up: findings become log warnings or a boolean for the caller.
 */
#include "config/startup_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "text/lower_case.h"

namespace zf::config {
namespace {

// Levenshtein distance kept in one row: before round i, row[j] is the cost of turning the first
// i-1 characters of `a` into the first j of `b`. "hots" to "host" gives 2, because a swap counts
// as two edits.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before the overwrite, because the next column needs the previous row's value as its
      // diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A key without a dot is its own section, because find gives npos and substr then takes the whole
// text.
std::string_view SectionOf(std::string_view key) { return key.substr(0, key.find('.')); }

}  // namespace

std::string ClosestName(std::string_view name, const std::vector<std::string>& known) {
  const std::string wanted = text::AsciiLower(name);
  std::string best;
  std::size_t best_distance = std::string::npos;
  for (const std::string& candidate : known) {
    const std::size_t distance = EditDistance(wanted, text::AsciiLower(candidate));
    // The strict comparison keeps the earliest of equally close names, and the npos start lets the
    // first candidate win at any distance.
    if (distance < best_distance) {
      best_distance = distance;
      best = candidate;
    }
  }
  return best;
}

void WarnUnknownFileKeys(const Store& store, const std::vector<OptionDeclaration>& options,
                         logging::Logger& log) {
  std::vector<std::string> keys, sections;
  std::set<std::string> lower_keys, lower_sections;
  for (const OptionDeclaration& option : options) {
    if (option.name.find('.') == std::string::npos) continue;  // not settable in the file
    keys.push_back(option.name);
    lower_keys.insert(text::AsciiLower(option.name));
    // Only the first option of a section adds it to the suggestions, so they hold no duplicates.
    if (lower_sections.insert(text::AsciiLower(SectionOf(option.name))).second) {
      sections.emplace_back(SectionOf(option.name));
    }
  }
  std::set<std::string> warned_sections;
  for (const std::string& key : store.FileKeys()) {
    const std::string section(SectionOf(key));
    if (!lower_sections.contains(section)) {
      // An unknown section is reported once, and its keys get no warnings of their own.
      if (warned_sections.insert(section).second) {
        log.Warn(fmt::format("config.ini: unknown section [{}] is ignored; did you mean [{}]?",
                             section, ClosestName(section, sections)));
      }
    } else if (!lower_keys.contains(key)) {
      log.Warn(fmt::format("config.ini: unknown key `{}` is ignored; did you mean `{}`?", key,
                           ClosestName(key, keys)));
    }
  }
}

void WarnSecretsOnCommandLine(const Store& store, const std::vector<OptionDeclaration>& options,
                              logging::Logger& log) {
  for (const OptionDeclaration& option : options) {
    if (!option.secret || !store.GivenOnCommandLine(option.name)) continue;
    log.Warn(fmt::format(
        "`{}` was given on the command line, where other users of this machine can read it; "
        "set the environment variable {} instead",
        option.name, EnvironmentName(option.name)));
  }
}

bool IsPlainHttpToAnotherHost(std::string_view url) {
  if (text::AsciiLower(url.substr(0, 7)) != "http://") return false;
  std::string_view authority = url.substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string host;
  if (authority.starts_with('[')) {
    host = text::AsciiLower(authority.substr(1, authority.find(']') - 1));
  } else {
    host = text::AsciiLower(authority.substr(0, authority.find(':')));
  }
  if (host == "localhost" || host == "::1") return false;
  // 127.0.0.0/8, written as four decimal numbers.
  if (!host.starts_with("127.")) return true;
  int parts = 0;
  std::size_t start = 0;
  // Running up to and including size() makes a trailing dot produce an empty part, which is
  // rejected. "127.1" passes each part but ends with two, so it counts as another host.
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view part = std::string_view(host).substr(start, dot - start);
    // The length and digit tests come first, so stoi sees one to three digits and cannot throw.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(part)) > 255) {
      return true;
    }
    ++parts;
    start = dot + 1;
  }
  return parts != 4;
}

bool IsSeverityLevel(std::string_view level) {
  static constexpr std::array<std::string_view, 5> kLevels = {"informational", "low", "medium",
                                                              "high", "critical"};
  // Only the argument is folded, so entries of kLevels must stay in lower case.
  return std::find(kLevels.begin(), kLevels.end(), text::AsciiLower(level)) != kLevels.end();
}

}  // namespace zf::config
