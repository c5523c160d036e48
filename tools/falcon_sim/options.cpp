/*
 * Turns the environment and the command line into one StartupOptions value, or an error text at
 * the first problem met. Credentials from the environment go in first, the arguments are then read
 * from left to right and overwrite them, and checks that span several options wait until the loop
 * is done. Settings of the service are gathered in the JSON document `config`, which main.cpp
 * hands to ApplyConfig. Only the client secret file is opened here; the tenant, device-count and
 * fault files stay paths for main.cpp to read.
 */
#include "options.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "indicator.h"

namespace falcon_sim {
namespace {

// The whole text has to be the number: "12x" stops at the x and is refused, as are an empty text,
// a leading plus or space, and a value beyond 64 bits. A leading minus is accepted, so callers
// check the range.
std::optional<int64_t> ToInt(const std::string& text) {
  int64_t value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return value;
}

// Nothing is returned only when the file cannot be opened; an empty file gives an empty text.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The defaults quoted here are plain text. ParseOptions stores a setting only when it is given, so
// a default changed elsewhere must be changed here by hand too.
std::string UsageText() {
  return R"(falcon-sim: a local stand-in for the CrowdStrike Falcon IOC management API (tests, demo)

Usage: falcon-sim [options]
  --port=N                   port on 127.0.0.1 (0, the default, picks a free one)
  --port-file=PATH           also write the port to this file
  --tls-cert=PEM --tls-key=PEM   serve HTTPS with this certificate and key
  --client-id=ID             OAuth2 client id (or FALCON_SIM_CLIENT_ID)
  --client-secret-file=PATH  file holding the OAuth2 client secret (or FALCON_SIM_CLIENT_SECRET,
                             or --client-secret=TEXT, which other users can see in ps)
  --token-lifetime=SECONDS   token lifetime and expires_in (default 1799)
  --rate-limit=N             requests per minute before 429 (default 0: unlimited)
  --max-page-limit=N         largest limit of the combined query (default 2000)
  --default-page-limit=N     page size when none is asked for (default 100)
  --tenant-limit=N           indicators the tenant may hold (default 1000000)
  --type-limit=TYPE=N        indicators of one type the tenant may hold (repeatable)
  --tenant=FILE              load indicators (JSON array or NDJSON) at start
  --device-counts=FILE       device-count table: JSON array of {type, value, device_count}
  --fault=JSON               a fault rule (repeatable); --faults-file=FILE a JSON list of them
  --request-log-capacity=N   request log entries kept (default 100000; 0 keeps none)
  --now=RFC3339              start the simulator clock at this time
  --help                     this text

The first line on standard output is "listening on 127.0.0.1:<port>".
Control endpoints: /_sim/health, /_sim/reset, /_sim/tenant, /_sim/log, /_sim/faults,
/_sim/config, /_sim/device-counts, /_sim/clock, /_sim/tokens/revoke, /_sim/stats.
)";
}

std::optional<StartupOptions> ParseOptions(const std::vector<std::string>& args,
                                           const std::function<const char*(const char*)>& env,
                                           std::string& error) {
  StartupOptions options;
  // The certificate and key may come in either order, so they are held here and paired after the
  // loop.
  std::string cert, key, secret_file;
  nlohmann::json type_limits = nlohmann::json::object();
  // Maps each whole-number option to its key in `config`; a further option of this kind needs just
  // another row.
  const std::vector<std::pair<std::string, std::string>> kIntegers{
      {"token-lifetime", "token_lifetime_s"}, {"rate-limit", "rate_limit_per_minute"},
      {"max-page-limit", "max_page_limit"},   {"default-page-limit", "default_page_limit"},
      {"tenant-limit", "tenant_limit"},       {"request-log-capacity", "request_log_capacity"}};
  // An empty variable counts as unset, so it cannot satisfy the check for credentials at the end.
  if (const char* id = env("FALCON_SIM_CLIENT_ID"); id != nullptr && *id != '\0') {
    options.config["client_id"] = id;
  }
  if (const char* secret = env("FALCON_SIM_CLIENT_SECRET"); secret != nullptr && *secret != '\0') {
    options.config["client_secret"] = secret;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Tested before the "--" prefix, which -h would fail. Reading goes on afterwards, so a bad
    // argument after --help is still an error.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (!arg.starts_with("--")) {
      error = "unexpected argument '" + arg + "'";
      return std::nullopt;
    }
    std::string name = arg.substr(2), value;
    // Only the first '=' separates name and value: "--type-limit=sha256=500" gives the name
    // "type-limit" and the value "sha256=500". The value is copied out before resize cuts it off
    // the name.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value whatever it looks like, and the increment keeps
      // the loop from reading it again as an option.
      value = args[++i];
    } else {
      error = "--" + name + " needs a value";
      return std::nullopt;
    }
    auto integer = std::find_if(kIntegers.begin(), kIntegers.end(),
                                [&](const auto& entry) { return entry.first == name; });
    if (name == "port") {
      auto port = ToInt(value);
      // The range is checked on the 64-bit number, before the cast to int; 0 passes because it
      // asks for a free port.
      if (!port || *port < 0 || *port > 65535) {
        error = "--port must be a port number";
        return std::nullopt;
      }
      options.port = static_cast<int>(*port);
    } else if (integer != kIntegers.end()) {
      auto number = ToInt(value);
      if (!number) {
        error = "--" + name + " must be a whole number";
        return std::nullopt;
      }
      // Only the form was checked: -5 is stored as it is, and ApplyConfig can still refuse the
      // document.
      options.config[integer->second] = *number;
    } else if (name == "type-limit") {
      auto eq = value.find('=');
      // Without '=' there is no number, so "sha256" and "sha256=x" end in the same error. A type
      // given twice keeps its last limit.
      auto number = eq == std::string::npos ? std::nullopt : ToInt(value.substr(eq + 1));
      if (!number) {
        error = "--type-limit takes TYPE=N";
        return std::nullopt;
      }
      type_limits[value.substr(0, eq)] = *number;
    } else if (name == "port-file") {
      options.port_file = value;
    } else if (name == "tls-cert") {
      cert = value;
    } else if (name == "tls-key") {
      key = value;
    } else if (name == "client-id") {
      options.config["client_id"] = value;
    } else if (name == "client-secret") {
      options.config["client_secret"] = value;
    } else if (name == "client-secret-file") {
      // Line breaks at the end of the file are stripped, since editors commonly add one and it
      // would otherwise become part of the secret. Spaces are kept. This option and
      // --client-secret write the same key, so the later one wins.
      auto text = ReadFile(value);
      if (!text) {
        error = "cannot read " + value;
        return std::nullopt;
      }
      while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
      options.config["client_secret"] = *text;
    } else if (name == "tenant") {
      options.tenant_file = value;
    } else if (name == "device-counts") {
      options.device_counts_file = value;
    } else if (name == "fault") {
      // Kept as text; main.cpp parses it, so malformed JSON is reported there.
      options.faults.push_back(value);
    } else if (name == "faults-file") {
      options.faults_file = value;
    } else if (name == "now") {
      options.now = value;
    } else {
      error = "unknown option --" + name;
      return std::nullopt;
    }
  }
  if (!type_limits.empty()) options.config["type_limits"] = type_limits;
  // True when exactly one of the two was given.
  if (cert.empty() != key.empty()) {
    error = "--tls-cert and --tls-key go together";
    return std::nullopt;
  }
  if (!cert.empty()) options.tls = TlsFiles{cert, key};
  // Checked last because either credential may come from the environment or from an argument. Help
  // is exempt so that --help works alone.
  if (!options.help &&
      (!options.config.contains("client_id") || !options.config.contains("client_secret"))) {
    error = "the client id and client secret are required (--client-id, --client-secret-file)";
    return std::nullopt;
  }
  return options;
}

}  // namespace falcon_sim
