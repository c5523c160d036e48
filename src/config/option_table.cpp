/*
 * Holds the list of options and the operations that run over it. An entry pairs a declaration with
 * a closure that converts a stored value into a Settings member and, for some options, a second
 * closure that checks that member. Bind builds both from a member pointer and plain functions, so
 * the loops further down need not know the member's type. DeclareOptions has to run before the
 * store loads; ReadSettings then fills the settings and returns the missing names, and
 * CheckSettings judges both. Reading and checking are separate passes because checks need a
 * logger, and the logger is created from settings already read.
 */
#include "config/option_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <type_traits>

#include "config/startup_checks.h"

namespace zf::config {
namespace {

// Declarations.

OptionDeclaration TextOption(std::string name, std::optional<std::string> default_value,
                             std::string help) {
  // The fields are filled by position: 0 and false stand in the integer and flag default slots,
  // which DeclareOptions does not use for a text option. Passing nullopt as the default makes the
  // option required.
  return {std::move(name), OptionKind::kText, std::move(default_value), 0, false, std::move(help)};
}
// A credential: no default (so required), never shown by the store.
OptionDeclaration SecretOption(std::string name, std::string help) {
  // Built as a text option first, so DeclareOptions takes its kText branch, the one branch that
  // passes the secret mark on to the store.
  OptionDeclaration declaration = TextOption(std::move(name), std::nullopt, std::move(help));
  declaration.secret = true;
  return declaration;
}
OptionDeclaration IntOption(std::string name, std::int64_t default_value, std::string help) {
  // The text default stays empty here; the integer default is always present, so an option of this
  // kind is never a required one.
  return {std::move(name), OptionKind::kInt, std::nullopt, default_value, false, std::move(help)};
}
OptionDeclaration BoolOption(std::string name, bool default_value, std::string help) {
  return {std::move(name), OptionKind::kBool, std::nullopt, 0, default_value, std::move(help)};
}

// Conversions: how a value, whatever the option's declared kind, becomes its member. A text
// option may hold a flag or a number ("app.logToConsole", "crowdstrike.workerThreads").

std::string AsText(const OptionValue& value) { return ValueText(value); }
bool AsFlag(const OptionValue& value) { return ValueBool(value); }
std::int64_t AsNumber(const OptionValue& value) { return ValueInt(value); }
std::vector<std::string> AsList(const OptionValue& value) {
  // An empty value gives an empty list, not a list with one empty item, because SplitCommaList
  // drops blank pieces.
  return SplitCommaList(ValueText(value));
}

// True when the store reads `text` as a duration with units rather than a plain count.
bool HasDurationUnit(std::string_view text) {
  // One character of this set is enough, since "ns", "us", "ms", "s", "m" and "h" each contain
  // one, while "600" contains none. The two micro signs take two bytes each in UTF-8 and so are
  // searched for as strings.
  return text.find_first_of("nsumh") != std::string_view::npos ||
         text.find("\xC2\xB5") != std::string_view::npos ||  // micro sign
         text.find("\xCE\xBC") != std::string_view::npos;    // Greek small letter mu
}

// Whole seconds. A plain number already counts seconds; a value with units ("10m", "1h30m")
// is a length of time, rounded down to whole seconds.
std::int64_t AsWholeSeconds(const OptionValue& value) {
  // The number is in nanoseconds when the text has a unit and is the bare count otherwise, so the
  // text decides whether to divide: "600" stays 600, while "10m" arrives as 600,000,000,000 and
  // becomes 600.
  const std::int64_t number = ValueDuration(value);
  if (!HasDurationUnit(ValueText(value))) return number;
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  std::int64_t seconds = number / kNanosPerSecond;
  // Integer division cuts toward zero, which would round a negative length up. For -1.5 s the
  // quotient is -1 with a remainder left over, so one more is taken off to give -2; "1500ms" gives
  // 1 without this step.
  if (number % kNanosPerSecond != 0 && number < 0) --seconds;
  return seconds;
}

// Checks: each gets the option's name and its member; false when it logged a fatal problem.

// Credentials never cross the network unencrypted; only the local machine may use http.
bool OverHttpsUnlessLocal(std::string_view key, const std::string& url, logging::Logger& log) {
  if (!IsPlainHttpToAnotherHost(url)) return true;
  // The message names the option and leaves its value out, unlike the range checks below, which
  // print what they got.
  log.Error(
      fmt::format("config parameter `{}` must use https (http only for a loopback address such "
                  "as 127.0.0.1)",
                  key));
  return false;
}

// Also fires for a positive length under one second: AsWholeSeconds turns "500ms" into 0 before
// this check sees it.
bool WarnWithoutTimeLimit(std::string_view key, const std::int64_t& seconds, logging::Logger& log) {
  if (seconds <= 0) {
    log.Warn(
        fmt::format("config parameter `{}` is 0 or unreadable: the feed download has no time "
                    "limit and stops only when it stalls (less than 1 KiB/s for 60 s)",
                    key));
  }
  // A missing time limit is reported but does not end the start, so the result is true on both
  // paths.
  return true;
}

// Stops at the first unknown name, so one bad platform is reported per start. The names arrive
// trimmed and without blanks from AsList; an empty list has nothing to reject and passes.
bool KnownPlatforms(std::string_view, const std::vector<std::string>& platforms,
                    logging::Logger& log) {
  for (const auto& platform : platforms) {
    if (!IsMember(kValidPlatforms, platform)) {
      log.Error(fmt::format("platform {} unknown", platform));
      return false;
    }
  }
  return true;
}

bool KnownAction(std::string_view, const std::string& action, logging::Logger& log) {
  if (IsMember(kValidActions, action)) return true;
  log.Error(fmt::format("action {} unknown", action));
  return false;
}

// Separate from KnownAction because the two members are held against different lists of values.
bool KnownMobileAction(std::string_view, const std::string& action, logging::Logger& log) {
  if (IsMember(kValidMobileActions, action)) return true;
  log.Error(fmt::format("mobile action {} unknown", action));
  return false;
}

// Shared by the worker thread count and both bulk sizes. The bulk sizes were already lowered to
// their upper limit while being read, so only the lower end is left to check here.
bool AtLeastOne(std::string_view key, const std::int64_t& value, logging::Logger& log) {
  if (value >= 1) return true;
  log.Error(fmt::format("config parameter `{}` must be at least 1, got {}", key, value));
  return false;
}

// The empty text must pass because it is the option's declared default; rejecting it would stop a
// start that never mentions the option.
bool SeverityLevelOrEmpty(std::string_view key, const std::string& level, logging::Logger& log) {
  if (level.empty() || IsSeverityLevel(level)) return true;
  log.Error(
      fmt::format("config parameter `{}` must be one of informational, low, medium, high, "
                  "critical (in any case), got {}",
                  key, level));
  return false;
}

// Zero passes, as it is the declared default and means that no cap applies.
bool NotNegative(std::string_view key, const std::int64_t& value, logging::Logger& log) {
  if (value >= 0) return true;
  log.Error(fmt::format("config parameter `{}` must not be negative, got {}", key, value));
  return false;
}

// Both ends are allowed: 0 is the declared default and turns the limit off, 100 is the largest
// share there can be.
bool Percentage(std::string_view key, const std::int64_t& value, logging::Logger& log) {
  if (value >= 0 && value <= 100) return true;
  log.Error(fmt::format("config parameter `{}` must be between 0 and 100, got {}", key, value));
  return false;
}

// Binding an option to its member.

template <typename T>
using Conversion = T (*)(const OptionValue&);
// The member comes by const reference even when it is a number, so a check for an integer member
// must take `const std::int64_t&`; one that takes the integer by value does not match this pointer
// type.
template <typename T>
using Check = bool (*)(std::string_view key, const T& member, logging::Logger& log);

// T is deduced from the member pointer alone. type_identity_t keeps the conversion out of
// deduction, which lets a lambda without captures be passed and turned into a function pointer;
// with plain Conversion<T> such a call would not compile.
template <typename T>
OptionEntry Bind(OptionDeclaration declaration, T Settings::*member,
                 std::type_identity_t<Conversion<T>> convert) {
  OptionEntry entry;
  entry.declaration = std::move(declaration);
  // The closure stores the member pointer, not an address inside some Settings object, so one
  // entry can fill any number of Settings objects.
  entry.read = [member, convert](const OptionValue& value, Settings& settings) {
    settings.*member = convert(value);
  };
  return entry;
}

// Adds a check to what the shorter overload builds. The turn is a required argument here, so
// whoever adds a check has to choose its place in the order.
template <typename T>
OptionEntry Bind(OptionDeclaration declaration, T Settings::*member,
                 std::type_identity_t<Conversion<T>> convert, CheckTurn turn,
                 std::type_identity_t<Check<T>> check) {
  OptionEntry entry = Bind(std::move(declaration), member, convert);
  // The name is taken from the entry because `declaration` has been moved from by now. The closure
  // keeps its own copy of the string, so the view given to the check stays valid when the entry is
  // copied or moved into the table.
  entry.check = [member, check, key = entry.declaration.name](const Settings& settings,
                                                              logging::Logger& log) {
    return check(key, settings.*member, log);
  };
  entry.turn = turn;
  return entry;
}

// The order of entries matters: it is the order of declaration on the store, it decides which
// missing option is reported, and it breaks ties between checks of one turn. Bulk sizes above
// their maximum are lowered without a message: a search size of 5000 is read as 1900, whereas 0
// passes through std::min unchanged and is then refused by AtLeastOne. Options declared as text
// can still land in a number or flag member, as the conversion given to Bind decides that, not the
// declared kind.
std::vector<OptionEntry> BuildOptionEntries() {
  return {
      Bind(TextOption("app.logfile", "zorvik.log", "specify file name for logging errors"),
           &Settings::logfile, AsText),
      Bind(TextOption("app.loglevel", "info", "valid log levels are info, debug, warning"),
           &Settings::loglevel, AsText),
      Bind(TextOption("app.logToConsole", "true", "additionally logging to console"),
           &Settings::log_to_console, AsFlag),
      Bind(TextOption("app.logRetentionDays", "14",
                      "old log lines will be dropped on application start up"),
           &Settings::log_retention_days, AsNumber),
      Bind(SecretOption("zorvik.apiKey", "api key for your Zorvik feed"), &Settings::zorvik_api_key,
           AsText),
      Bind(TextOption("zorvik.baseUrl", std::string(kDefaultZorvikBaseUrl),
                      "base url of Zorvik API"),
           &Settings::zorvik_base_url, AsText, CheckTurn::kTransport, OverHttpsUnlessLocal),
      Bind(TextOption("zorvik.reportStatus", "true", "enables job status reporting to zorvik"),
           &Settings::report_status, AsFlag),
      Bind(IntOption("zorvik.connectionTimeout", 600,
                     "connection timeout in seconds to connect and download the file from zorvik"),
           &Settings::zorvik_connection_timeout, AsWholeSeconds, CheckTurn::kTimeLimit,
           WarnWithoutTimeLimit),
      Bind(TextOption("crowdstrike.baseUrl", std::string(kDefaultCrowdstrikeBaseUrl),
                      "base url of Crowdstrike API"),
           &Settings::crowdstrike_base_url, AsText, CheckTurn::kTransport, OverHttpsUnlessLocal),
      Bind(TextOption("crowdstrike.clientID", std::nullopt,
                      "Client ID of your Crowdstrike Falcon tenant"),
           &Settings::crowdstrike_client_id, AsText),
      Bind(SecretOption("crowdstrike.clientSecret",
                        "Client secret of your Crowdstrike Falcon tenant"),
           &Settings::crowdstrike_client_secret, AsText),
      Bind(TextOption("crowdstrike.memberCID", "", "Member CID of your Crowdstrike Falcon tenant"),
           &Settings::crowdstrike_member_cid, AsText),
      Bind(TextOption("crowdstrike.workerThreads", "10", "Number of threads used to import data"),
           &Settings::worker_threads, AsNumber, CheckTurn::kCounts, AtLeastOne),
      Bind(
          IntOption("crowdstrike.SearchBulkSize", 1900,
                    "Number of IoC records queried in one batch max is 1900"),
          &Settings::search_bulk_size,
          [](const OptionValue& value) { return std::min(ValueInt(value), kMaxSearchBulkSize); },
          CheckTurn::kCounts, AtLeastOne),
      Bind(
          IntOption("crowdstrike.InsertBulkSize", 1000,
                    "Number IoC records inserted in one batch max is 1000"),
          &Settings::insert_bulk_size,
          [](const OptionValue& value) { return std::min(ValueInt(value), kMaxInsertBulkSize); },
          CheckTurn::kCounts, AtLeastOne),
      Bind(TextOption("indicators.hostGroups", "", "host groups indicators are valid for"),
           &Settings::host_groups, AsList),
      Bind(TextOption("indicators.defaultAction", "detect",
                      "default action in case of indicator matches"),
           &Settings::default_action, AsText, CheckTurn::kActions, KnownAction),
      Bind(TextOption("indicators.defaultMobileAction", "prevent",
                      "default mobile action in case of indicator matches"),
           &Settings::default_mobile_action, AsText, CheckTurn::kActions, KnownMobileAction),
      Bind(TextOption("indicators.defaultPlatforms", "windows, mac , linux , android , ios",
                      "platforms to be set on indicator uploads"),
           &Settings::default_platforms, AsList, CheckTurn::kPlatforms, KnownPlatforms),
      Bind(TextOption(
               "indicators.maxSeverity", "",
               "sets the max severity level. IoC's above this level will be lowered to this level "
               "e.g Level is high max maxSeverity is set to medium the IoC will be added with "
               "severity medium. Possible values are informational, low, medium, high, critical"),
           &Settings::max_severity, AsText, CheckTurn::kLimits, SeverityLevelOrEmpty),
      Bind(TextOption("modes.file", "", "import a specific file"), &Settings::file, AsText),
      Bind(BoolOption("modes.cleanUp", false,
                      "removes all Zorvik related data from specified Crowdstrike tenant"),
           &Settings::clean_up, AsFlag),
      // Declared as text: the command line needs "--version=true"; any true text asks for it.
      Bind(TextOption("version", "", "shows current application version"), &Settings::want_version,
           AsFlag),
      Bind(BoolOption(
               "modes.matchCountOnly", false,
               "check each ioc for matches in the falcon API (will not update or add new Ioc's)"),
           &Settings::match_counts_only, AsFlag),
      Bind(BoolOption("modes.dumpAll", false, "log all iocs stored in the API"),
           &Settings::dump_all, AsFlag),
      Bind(IntOption("crowdstrike.maxRequestsPerMinute", 0,
                     "Falcon requests per minute this program may send at most, spread evenly; 0 "
                     "means no cap"),
           &Settings::max_requests_per_minute, AsNumber, CheckTurn::kLimits, NotNegative),
      Bind(TextOption("app.summaryFile", "",
                      "write a JSON summary of the run (outcome, phases, counters, requests) to "
                      "this file at the end of every mode"),
           &Settings::summary_file, AsText),
      Bind(TextOption("app.metricsFile", "",
                      "write the run's figures in the Prometheus text format to this file at the "
                      "end of every mode (for the textfile collector of node_exporter or "
                      "windows_exporter)"),
           &Settings::metrics_file, AsText),
      Bind(TextOption("app.rejectsFile", "",
                      "append one JSON line per indicator that was not written or was dropped, "
                      "with the reason, to this file"),
           &Settings::rejects_file, AsText),
      Bind(BoolOption("modes.plan", false,
                      "read the feed and the tenant and log what a run would change, without "
                      "changing anything"),
           &Settings::plan, AsFlag),
      Bind(TextOption("modes.planFile", "",
                      "with modes.plan, also write every planned change to this file as JSON "
                      "Lines"),
           &Settings::plan_file, AsText),
      Bind(IntOption("sync.maxDeletePercent", 0,
                     "delete no revoked indicator when a run would delete more than this "
                     "percentage of the owned indicators it saw in the tenant (0 to 100; 0 means "
                     "no limit)"),
           &Settings::max_delete_percent, AsNumber, CheckTurn::kLimits, Percentage),
  };
}

// The cast is needed because std::isspace is undefined for negative values other than EOF, and a
// plain char can be negative for bytes above 0x7F.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Built on the first call and kept until the program ends, so references and pointers to entries
// stay valid; CheckSettings relies on this when it collects pointers.
const std::vector<OptionEntry>& OptionEntries() {
  static const std::vector<OptionEntry> entries = BuildOptionEntries();
  return entries;
}

const std::vector<OptionDeclaration>& OptionTable() {
  // The lambda lets the copy be filled in a loop and still be const. It is derived from
  // OptionEntries, so the two lists cannot drift apart.
  static const std::vector<OptionDeclaration> table = [] {
    std::vector<OptionDeclaration> declarations;
    for (const OptionEntry& entry : OptionEntries()) declarations.push_back(entry.declaration);
    return declarations;
  }();
  return table;
}

void DeclareOptions(Store& store) {
  for (const OptionDeclaration& option : OptionTable()) {
    // Only text options hand over a default that may be absent and a sensitivity; a secret mark on
    // an integer or flag option would be ignored here.
    switch (option.kind) {
      case OptionKind::kText:
        store.DeclareText(option.name, option.text_default, option.help,
                          option.secret ? Sensitivity::kSecret : Sensitivity::kPlain);
        break;
      case OptionKind::kInt:
        store.DeclareInt(option.name, option.int_default, option.help);
        break;
      case OptionKind::kBool:
        store.DeclareBool(option.name, option.bool_default, option.help);
        break;
    }
  }
}

// Must run after the store has loaded, or values from its layers are not seen. It logs nothing and
// does not stop at a missing option, so the logger can still be created from what was read.
std::vector<std::string> ReadSettings(const Store& store, Settings& settings) {
  std::vector<std::string> missing;
  for (const OptionEntry& entry : OptionEntries()) {
    if (auto value = store.Lookup(entry.declaration.name)) {
      entry.read(*value, settings);
    } else {
      missing.push_back(entry.declaration.name);
    }
  }
  return missing;
}

// Missing options are judged before any check runs, because their members were never filled and a
// check would judge a value nobody gave. With both zorvik.apiKey and crowdstrike.clientID absent,
// only the first is reported, as it stands earlier in the table.
bool CheckSettings(const std::vector<std::string>& missing, const Settings& settings,
                   logging::Logger& log) {
  if (!missing.empty()) {
    log.Error(
        fmt::format("config parameter `{}` missing; this parameter is required", missing.front()));
    return false;
  }
  // Pointers are sorted instead of entries, which leaves the shared table in declaration order and
  // copies no closures.
  std::vector<const OptionEntry*> checked;
  for (const OptionEntry& entry : OptionEntries()) {
    if (entry.check) checked.push_back(&entry);
  }
  // The sort has to be stable to keep table order within a turn. With a bad worker count and a bad
  // default action, the action is reported although it stands later in the table, since kActions
  // comes before kCounts.
  std::stable_sort(checked.begin(), checked.end(),
                   [](const OptionEntry* a, const OptionEntry* b) { return a->turn < b->turn; });
  // all_of stops at the first false, so later checks do not run after a fatal problem and their
  // warnings do not appear either.
  return std::all_of(checked.begin(), checked.end(),
                     [&](const OptionEntry* entry) { return entry->check(settings, log); });
}

// Uses the same conversions as ReadSettings but needs no store, so a default goes through the same
// limits and splitting as a configured value. No checks run here.
Settings DefaultSettings() {
  Settings settings;
  for (const OptionEntry& entry : OptionEntries()) {
    // A required option has no default; its member keeps the value that Settings itself starts
    // with.
    if (auto value = DeclaredDefault(entry.declaration)) entry.read(*value, settings);
  }
  return settings;
}

// For " windows, ,mac" the pieces are " windows", " " and "mac", which leaves "windows" and "mac".
// Inner spaces are kept and duplicates are not removed.
std::vector<std::string> SplitCommaList(std::string_view s) {
  std::vector<std::string> items;
  while (true) {
    const std::size_t comma = s.find(',');
    // Without a comma left, the count is npos and substr takes the whole rest, so the last piece
    // needs no code of its own.
    std::string_view piece = s.substr(0, comma);
    while (!piece.empty() && IsSpace(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsSpace(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) items.emplace_back(piece);
    // Tested after the piece is stored; leaving earlier would lose the last item, and going on
    // would add npos + 1, which is 0, and loop forever.
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace zf::config
