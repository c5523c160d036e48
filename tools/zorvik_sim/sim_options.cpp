/*
 * Turns the command line into checked settings, or into an exit code with a text to print.
 * ParseLongOptions yields name and value pairs, one loop converts and stores them, and checks on
 * the finished settings follow. The first problem found ends the parse, so main receives either a
 * complete SimOptions or a single message.
 */
#include "sim_options.h"

#include <fstream>

#include "command_line.h"

namespace zorvik_sim {
namespace {

constexpr char kUsage[] = R"(usage: zorvik-sim --api-key=KEY | --api-key-file=PATH [options]

A stand-in for the Zorvik feed and telemetry API on 127.0.0.1. The first line on standard
output is "listening on 127.0.0.1:<port>".

  --port=N            port to listen on; 0 (default) picks a free one
  --api-key=KEY       the X-API-Key value clients must send
  --api-key-file=PATH read that value from the first line of a file instead
  --feed=PATH         feed file offered at start
  --file-uri=NAME     X-File-Uri name of that feed (default: a fresh <uuid>.json)
  --feed-dir=DIR      directory from which PUT /_sim/feed may pick feeds by name
  --fault=JSON        queue a fault (repeatable; see tools/README.md)
  --tls-cert=PATH     serve HTTPS with this PEM certificate (with --tls-key)
  --tls-key=PATH      PEM private key for --tls-cert
  --threads=N         worker threads (default 32)
  --quiet             no request lines on standard error
  --help              this text
)";

// Code 2 sends message and usage text to standard error, as main keeps standard output for code 0.
std::unexpected<CommandLineExit> Reject(const std::string& message) {
  return std::unexpected(CommandLineExit{2, "zorvik-sim: " + message + "\n" + kUsage});
}

// Only the first line counts. getline removes the "\n" and the "\r" of a CRLF file is dropped
// here, so "abc\r\n" gives "abc". A blank first line returns an empty key, which is left to the
// check after the option loop.
std::expected<std::string, std::string> ReadKeyFile(const std::string& path) {
  std::ifstream in(path);
  std::string key;
  if (!in || !std::getline(in, key)) return std::unexpected("cannot read --api-key-file");
  if (!key.empty() && key.back() == '\r') key.pop_back();
  return key;
}

}  // namespace

std::expected<SimOptions, CommandLineExit> ParseSimOptions(std::span<char* const> args) {
  auto parsed = ParseLongOptions(args,
                                 {"port", "api-key", "api-key-file", "feed", "file-uri", "feed-dir",
                                  "fault", "tls-cert", "tls-key", "threads"},
                                 {"quiet", "help"});
  if (!parsed) return Reject(parsed.error());
  SimOptions options;
  for (const auto& [name, value] : *parsed) {
    if (name == "help") return std::unexpected(CommandLineExit{0, kUsage});
    if (name == "port" || name == "threads") {
      // Port 0 is allowed because it asks for a free port; threads start at 1 so that the pool has
      // a worker.
      auto number = ParseInteger(name, value, name == "port" ? 0 : 1, name == "port" ? 65535 : 512);
      if (!number) return Reject(number.error());
      (name == "port" ? options.port : options.threads) = static_cast<int>(*number);
    } else if (name == "api-key") {
      options.api_key = value;
    } else if (name == "api-key-file") {
      auto key = ReadKeyFile(value);
      if (!key) return Reject(key.error());
      options.api_key = *key;
    } else if (name == "feed") {
      options.feed = value;
    } else if (name == "file-uri") {
      options.file_uri = value;
    } else if (name == "feed-dir") {
      options.feed_dir = value;
    } else if (name == "fault") {
      // With exceptions off, malformed text comes back as a discarded value. Valid JSON of any
      // shape goes on to ParseFaults, and the results are appended, so repeated options add up in
      // order.
      auto json = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
      if (json.is_discarded()) return Reject("--fault wants a JSON object or array");
      auto faults = ParseFaults(json);
      if (!faults) return Reject(faults.error());
      options.faults.insert(options.faults.end(), faults->begin(), faults->end());
    } else if (name == "tls-cert") {
      options.tls_cert = value;
    } else if (name == "tls-key") {
      options.tls_key = value;
    } else if (name == "quiet") {
      options.quiet = true;
    }
  }
  if (options.api_key.empty())
    return Reject("an API key is required (--api-key or --api-key-file)");
  // Both or neither: main dereferences tls_key as soon as tls_cert is set.
  if (options.tls_cert.has_value() != options.tls_key.has_value()) {
    return Reject("--tls-cert and --tls-key go together");
  }
  // The overloads taking an error code return false instead of throwing, so a path that cannot be
  // examined is rejected like a missing one.
  std::error_code ec;
  if (options.feed && !std::filesystem::is_regular_file(*options.feed, ec)) {
    return Reject("--feed names no readable file: " + options.feed->string());
  }
  if (options.feed_dir && !std::filesystem::is_directory(*options.feed_dir, ec)) {
    return Reject("--feed-dir names no directory: " + options.feed_dir->string());
  }
  return options;
}

}  // namespace zorvik_sim
