// The command line of zorvik-sim. Parsing is pure: it returns the settings, or the exit code
// and message for help and for a rejected command line.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fault.h"

namespace zorvik_sim {

struct SimOptions {
  int port = 0;  // 0: the system picks a free port
  std::string api_key;
  std::optional<std::filesystem::path> feed;
  std::string file_uri;  // empty: a fresh "<uuid>.json"
  std::optional<std::filesystem::path> feed_dir;
  std::vector<Fault> faults;
  std::optional<std::filesystem::path> tls_cert;
  std::optional<std::filesystem::path> tls_key;
  int threads = 32;
  bool quiet = false;
};

struct CommandLineExit {
  int code;             // 0 after --help, 2 for a rejected command line
  std::string message;  // for standard output (help) or standard error
};

std::expected<SimOptions, CommandLineExit> ParseSimOptions(std::span<char* const> args);

}  // namespace zorvik_sim
