// The configuration store: command-line options over environment variables over an INI file
// over the options' declared defaults. Keys are dotted ("crowdstrike.clientID") and matched
// without regard to case; the environment name of a key is the key in upper case with "."
// replaced by "_" (CROWDSTRIKE_CLIENTID); a variable set to the empty text counts as unset.
//
// Used by the single start-up thread only. Its surroundings (arguments, environment, working
// directory, standard streams) are injected so that tests never touch the process's own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"

namespace zf::config {

enum class OptionKind { kText, kInt, kBool };

struct OptionSpec {
  std::string name;  // as declared, e.g. "crowdstrike.SearchBulkSize"
  OptionKind kind = OptionKind::kText;
  std::optional<std::string> text_default;   // kText; nullopt = no declared default
  std::int64_t int_default = 0;              // kInt
  bool bool_default = false;                 // kBool
  std::string help;
};

// What the store needs from the process.
struct Environment {
  std::string program;                 // argv[0], shown in the usage listing
  std::vector<std::string> args;       // arguments after the program name
  std::function<std::optional<std::string>(const std::string&)> getenv;
  std::string working_dir;             // absolute
  std::function<void(std::string_view)> out;  // standard output
  std::function<void(std::string_view)> err;  // standard error
};
Environment ProcessEnvironment(int argc, char** argv);

// The command line was rejected or help was asked for: the caller ends the process with `code`
// (2). The messages have already been written.
struct ExitRequest {
  int code = 2;
};

class Store {
 public:
  explicit Store(Environment env);

  void DeclareText(std::string name, std::optional<std::string> default_value, std::string help);
  void DeclareInt(std::string name, std::int64_t default_value, std::string help);
  void DeclareBool(std::string name, bool default_value, std::string help);

  // Declares "config" (default "./config.ini"), parses the command line, binds the options
  // and reads the file once. A rejected command line gives ExitRequest; a load failure gives
  // the Error ("config not set in env", "Fatal error config file: %w \n", ...).
  std::variant<Status, ExitRequest> LoadINI();

  // Absent key: "config parameter %s not found" with "", false, -1, -1.
  Result<std::string> GetString(std::string_view key) const;
  Result<bool> GetBool(std::string_view key) const;
  Result<std::int64_t> GetInt(std::string_view key) const;
  Result<std::int64_t> GetDuration(std::string_view key) const;  // nanoseconds

  bool IsSet() const { return is_set_; }

 private:
  struct Impl;
  Environment env_;
  std::vector<OptionSpec> options_;
  bool is_set_ = false;
  // the parsed layers (owned by the implementation)
  std::map<std::string, std::string> command_line_;        // lower-cased name -> raw value
  bool env_layer_on_ = false;
  std::map<std::string, std::map<std::string, std::string>> file_;  // section -> key -> value
};

// Conversions used by the lookups (exposed for tests).
bool ParseBoolText(std::string_view text);                  // unknown text -> false
std::optional<std::int64_t> ParseIntText(std::string_view text);  // 0x, 0o, 0, 0b, "_"
std::optional<std::int64_t> ParseDurationText(std::string_view text);  // "1h30m" or plain ns

}  // namespace zf::config
