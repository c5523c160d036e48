#include "config/init.h"

#include <fmt/format.h>

#include <cctype>

#include "config/startup_checks.h"
#include "logging/create_logger.h"

namespace zf::config {
namespace {

OptionSpec TextOption(std::string name, std::optional<std::string> default_value,
                      std::string help) {
  return {std::move(name), OptionKind::kText, std::move(default_value), 0, false, std::move(help)};
}
// A credential: no default, never shown by the store.
OptionSpec SecretOption(std::string name, std::string help) {
  OptionSpec spec = TextOption(std::move(name), std::nullopt, std::move(help));
  spec.secret = true;
  return spec;
}
OptionSpec IntOption(std::string name, std::int64_t default_value, std::string help) {
  return {std::move(name), OptionKind::kInt, std::nullopt, default_value, false, std::move(help)};
}
OptionSpec BoolOption(std::string name, bool default_value, std::string help) {
  return {std::move(name), OptionKind::kBool, std::nullopt, 0, default_value, std::move(help)};
}

std::vector<OptionSpec> BuildOptionTable() {
  return {
      TextOption("app.logfile", "zorvik.log", "specify file name for logging errors"),
      TextOption("app.loglevel", "info", "valid log levels are info, debug, warning"),
      TextOption("app.logToConsole", "true", "additionally logging to console"),
      TextOption("app.logRetentionDays", "14",
                 "old log lines will be dropped on application start up"),
      SecretOption("zorvik.apiKey", "api key for your Zorvik feed"),
      TextOption("zorvik.baseUrl", std::string(kDefaultZorvikBaseUrl), "base url of Zorvik API"),
      TextOption("zorvik.reportStatus", "true", "enables job status reporting to zorvik"),
      IntOption("zorvik.connectionTimeout", 600,
                "connection timeout in seconds to connect and download the file from zorvik"),
      TextOption("crowdstrike.baseUrl", std::string(kDefaultCrowdstrikeBaseUrl),
                 "base url of Crowdstrike API"),
      TextOption("crowdstrike.clientID", std::nullopt,
                 "Client ID of your Crowdstrike Falcon tenant"),
      SecretOption("crowdstrike.clientSecret", "Client secret of your Crowdstrike Falcon tenant"),
      TextOption("crowdstrike.memberCID", "", "Member CID of your Crowdstrike Falcon tenant"),
      TextOption("crowdstrike.workerThreads", "10", "Number of threads used to import data"),
      IntOption("crowdstrike.SearchBulkSize", 1900,
                "Number of IoC records queried in one batch max is 1900"),
      IntOption("crowdstrike.InsertBulkSize", 1000,
                "Number IoC records inserted in one batch max is 1000"),
      TextOption("indicators.hostGroups", "", "host groups indicators are valid for"),
      TextOption("indicators.defaultAction", "detect",
                 "default action in case of indicator matches"),
      TextOption("indicators.defaultMobileAction", "prevent",
                 "default mobile action in case of indicator matches"),
      TextOption("indicators.defaultPlatforms", "windows, mac , linux , android , ios",
                 "platforms to be set on indicator uploads"),
      TextOption(
          "indicators.maxSeverity", "",
          "sets the max severity level. IoC's above this level will be lowered to this level "
          "e.g Level is high max maxSeverity is set to medium the IoC will be added with "
          "severity medium. Possible values are informational, low, medium, high, critical"),
      TextOption("modes.file", "", "import a specific file"),
      BoolOption("modes.cleanUp", false,
                 "removes all Zorvik related data from specified Crowdstrike tenant"),
      TextOption("version", "", "shows current application version"),
      BoolOption("modes.matchCountOnly", false,
                 "check each ioc for matches in the falcon API (will not update or add new Ioc's)"),
      BoolOption("modes.dumpAll", false, "log all iocs stored in the API"),
      IntOption("crowdstrike.maxRequestsPerMinute", 0,
                "Falcon requests per minute this program may send at most, spread evenly; 0 "
                "means no cap"),
      TextOption("app.summaryFile", "",
                 "write a JSON summary of the run (outcome, phases, counters, requests) to this "
                 "file at the end of every mode"),
      TextOption("app.metricsFile", "",
                 "write the run's figures in the Prometheus text format to this file at the end "
                 "of every mode (for the textfile collector of node_exporter or "
                 "windows_exporter)"),
      TextOption("app.rejectsFile", "",
                 "append one JSON line per indicator that was not written or was dropped, with "
                 "the reason, to this file"),
      BoolOption("modes.plan", false,
                 "read the feed and the tenant and log what a run would change, without changing "
                 "anything"),
      TextOption("modes.planFile", "",
                 "with modes.plan, also write every planned change to this file as JSON Lines"),
      IntOption("sync.maxDeletePercent", 0,
                "delete no revoked indicator when a run would delete more than this percentage "
                "of the owned indicators it saw in the tenant (0 to 100; 0 means no limit)"),
  };
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// True when the store reads `text` as a duration with units rather than a plain count.
bool HasDurationUnit(std::string_view text) {
  return text.find_first_of("nsumh") != std::string_view::npos ||
         text.find("\xC2\xB5") != std::string_view::npos ||  // micro sign
         text.find("\xCE\xBC") != std::string_view::npos;    // Greek small letter mu
}

// The connection timeout in whole seconds. A plain number already counts seconds; a value with
// units ("10m", "1h30m") is a length of time, rounded down to whole seconds.
std::int64_t ConnectionTimeoutSeconds(const Store& store) {
  constexpr std::string_view kKey = "zorvik.connectionTimeout";
  const std::int64_t value = store.GetDuration(kKey).value_or(0);
  const std::string text = store.GetString(kKey).value_or("");
  if (!HasDurationUnit(text)) return value;
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  std::int64_t seconds = value / kNanosPerSecond;
  if (value % kNanosPerSecond != 0 && value < 0) --seconds;
  return seconds;
}

// A key with a declared default is never absent; its lookup error cannot occur.
std::string Text(const Store& store, std::string_view key) {
  return store.GetString(key).value_or("");
}
bool Flag(const Store& store, std::string_view key) { return store.GetBool(key).value_or(false); }
std::int64_t Number(const Store& store, std::string_view key) {
  return store.GetInt(key).value_or(0);
}

// Reads a required credential; absent on every layer is fatal.
bool ReadRequired(const Store& store, logging::Logger& log, std::string_view key,
                  std::string& into) {
  auto value = store.GetString(key);
  if (!value) {
    log.Error(fmt::format("config parameter `{}` missing; this parameter is required", key));
    return false;
  }
  into = std::move(*value);
  return true;
}

bool AtLeastOne(logging::Logger& log, std::string_view key, std::int64_t value) {
  if (value >= 1) return true;
  log.Error(fmt::format("config parameter `{}` must be at least 1, got {}", key, value));
  return false;
}

// Steps after the logger exists. False: a fatal problem has been logged.
bool ReadAndCheck(const Store& store, logging::Logger& log, Settings& s) {
  if (!ReadRequired(store, log, "zorvik.apiKey", s.zorvikApiKey)) return false;
  s.zorvikBaseUrl = Text(store, "zorvik.baseUrl");
  s.reportStatus = Flag(store, "zorvik.reportStatus");
  s.zorvikConnectionTimeout = ConnectionTimeoutSeconds(store);
  if (!ReadRequired(store, log, "crowdstrike.clientID", s.crowdstrikeClientID)) return false;
  if (!ReadRequired(store, log, "crowdstrike.clientSecret", s.crowdstrikeClientSecret)) {
    return false;
  }
  s.crowdstrikeBaseUrl = Text(store, "crowdstrike.baseUrl");
  // Credentials never cross the network unencrypted; only the local machine may use http.
  for (const auto& [key, url] :
       {std::pair<std::string_view, const std::string&>{"zorvik.baseUrl", s.zorvikBaseUrl},
        {"crowdstrike.baseUrl", s.crowdstrikeBaseUrl}}) {
    if (IsPlainHttpToAnotherHost(url)) {
      log.Error(
          fmt::format("config parameter `{}` must use https (http only for a loopback "
                      "address such as 127.0.0.1)",
                      key));
      return false;
    }
  }
  if (s.zorvikConnectionTimeout <= 0) {
    log.Warn(
        "config parameter `zorvik.connectionTimeout` is 0 or unreadable: the feed download has "
        "no time limit and stops only when it stalls (less than 1 KiB/s for 60 s)");
  }
  s.crowdstrikeMemberCID = Text(store, "crowdstrike.memberCID");
  s.workerThreads = Number(store, "crowdstrike.workerThreads");
  s.SearchBulkSize = std::min(Number(store, "crowdstrike.SearchBulkSize"), kMaxSearchBulkSize);
  s.InsertBulkSize = std::min(Number(store, "crowdstrike.InsertBulkSize"), kMaxInsertBulkSize);
  s.hostGroups = getAsArray(Text(store, "indicators.hostGroups"));

  s.defaultPlatforms = getAsArray(Text(store, "indicators.defaultPlatforms"));
  for (const auto& platform : s.defaultPlatforms) {
    if (!IsMember(validPlatforms, platform)) {
      log.Error(fmt::format("platform {} unknown", platform));
      return false;
    }
  }
  s.defaultAction = Text(store, "indicators.defaultAction");
  if (!IsMember(validActions, s.defaultAction)) {
    log.Error(fmt::format("action {} unknown", s.defaultAction));
    return false;
  }
  s.defaultMobileAction = Text(store, "indicators.defaultMobileAction");
  if (!IsMember(validMobileActions, s.defaultMobileAction)) {
    log.Error(fmt::format("mobile action {} unknown", s.defaultMobileAction));
    return false;
  }
  // The workers, the queues, the paging and the batching all need at least one.
  if (!AtLeastOne(log, "crowdstrike.workerThreads", s.workerThreads) ||
      !AtLeastOne(log, "crowdstrike.SearchBulkSize", s.SearchBulkSize) ||
      !AtLeastOne(log, "crowdstrike.InsertBulkSize", s.InsertBulkSize)) {
    return false;
  }

  s.maxSeverity = Text(store, "indicators.maxSeverity");
  if (!s.maxSeverity.empty() && !IsSeverityLevel(s.maxSeverity)) {
    log.Error(fmt::format(
        "config parameter `indicators.maxSeverity` must be one of informational, low, medium, "
        "high, critical (in any case), got {}",
        s.maxSeverity));
    return false;
  }
  s.file = Text(store, "modes.file");
  s.cleanUp = Flag(store, "modes.cleanUp");
  s.wantVersion = Flag(store, "version");
  s.dumpAll = Flag(store, "modes.dumpAll");
  s.matchCountsOnly = Flag(store, "modes.matchCountOnly");
  s.maxRequestsPerMinute = Number(store, "crowdstrike.maxRequestsPerMinute");
  if (s.maxRequestsPerMinute < 0) {
    log.Error(
        fmt::format("config parameter `crowdstrike.maxRequestsPerMinute` must not be "
                    "negative, got {}",
                    s.maxRequestsPerMinute));
    return false;
  }
  s.summaryFile = Text(store, "app.summaryFile");
  s.metricsFile = Text(store, "app.metricsFile");
  s.rejectsFile = Text(store, "app.rejectsFile");
  s.plan = Flag(store, "modes.plan");
  s.planFile = Text(store, "modes.planFile");
  s.maxDeletePercent = Number(store, "sync.maxDeletePercent");
  if (s.maxDeletePercent < 0 || s.maxDeletePercent > 100) {
    log.Error(
        fmt::format("config parameter `sync.maxDeletePercent` must be between 0 and 100, got {}",
                    s.maxDeletePercent));
    return false;
  }
  return true;
}

}  // namespace

const std::vector<OptionSpec>& OptionTable() {
  static const std::vector<OptionSpec> table = BuildOptionTable();
  return table;
}

std::string EnvironmentName(std::string_view key) {
  std::string name(key);
  for (char& c : name) {
    c = c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

void DeclareOptions(Store& store) {
  for (const OptionSpec& option : OptionTable()) {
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

std::vector<std::string> getAsArray(std::string_view s) {
  std::vector<std::string> items;
  while (true) {
    const std::size_t comma = s.find(',');
    std::string_view piece = s.substr(0, comma);
    while (!piece.empty() && IsSpace(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsSpace(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) items.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return items;
}

std::variant<Started, ExitRequest> init(Store& store, const Clock& clock,
                                        const RunLocker& lockRun) {
  DeclareOptions(store);
  auto loaded = store.LoadINI();
  if (auto* exit = std::get_if<ExitRequest>(&loaded)) return *exit;
  if (const Status& status = std::get<Status>(loaded); !status) {
    logging::PlainLog("failed to load config.ini: " + status.error().message());
    return ExitRequest{kExitFailure};
  }

  Started started;
  // Two runs on one working directory would trim the same log and share the feed file.
  if (lockRun) {
    auto lock = lockRun();
    if (!lock) {
      logging::PlainLog(fmt::format(
          "another run uses this working directory, or its lock file cannot be taken: {}",
          lock.error().message()));
      return ExitRequest{kExitFailure};
    }
    started.runLock = std::move(*lock);
  }
  Settings& s = started.settings;
  s.configFile = store.ConfigFilePath();
  s.logfile = Text(store, "app.logfile");
  s.loglevel = Text(store, "app.loglevel");
  s.logToConsole = Flag(store, "app.logToConsole");
  s.logRetentionDays = Number(store, "app.logRetentionDays");
  started.log =
      logging::CreateLogger(s.logfile, s.loglevel, s.logRetentionDays, s.logToConsole, clock);

  if (store.ConfigGiven()) {
    started.log->Info(fmt::format("configuration read from {}", s.configFile));
  }
  WarnUnknownFileKeys(store, OptionTable(), *started.log);
  WarnSecretsOnCommandLine(store, OptionTable(), *started.log);
  if (!ReadAndCheck(store, *started.log, s)) return ExitRequest{kExitFailure};

  if (auto flushed = started.log->Flush(); !flushed) {
    started.log->Error("can not sync logging lib %w ",
                       {logging::ErrorField("error", flushed.error())});
  }
  return started;
}

}  // namespace zf::config
