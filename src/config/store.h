// The configuration store: command-line options over environment variables over an INI file
// over the options' declared defaults. Keys are dotted ("crowdstrike.clientID") and matched
// without regard to case; the environment name of a key is the key in upper case with "."
// replaced by "_" (CROWDSTRIKE_CLIENTID); a variable set to the empty text counts as unset.
// The environment layer is consulted only once LoadINI has located the file, so an
// environment variable cannot move the file (CONFIG is not read for --config).
//
// LoadINI parses the command line (long options only, --name=value or --name value; a boolean
// alone means true) and reads the INI file at most once: the first file of the searched name in
// the working directory, then in the directory part of --config; a --config given on the
// command line has its own directory searched first. Its progress goes to the
// injected standard error as "YYYY/MM/DD HH:MM:SS INFO <message> key=value" lines, and the line
// "loading configuration <name>" to the injected standard output.
//
// Secrets: an option declared Sensitivity::kSecret never shows a default in the usage listing
// and its value is masked where the parser echoes a malformed argument. Values from the
// environment and the file are never written anywhere by the store.
//
// Used by the single start-up thread only; not thread-safe. Its surroundings (arguments,
// environment, working directory, standard streams) are injected so that tests never touch the
// process's own.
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
#include "common/exit_status.h"
#include "config/conversions.h"

namespace zf::config {

enum class OptionKind { kText, kInt, kBool };

struct OptionDeclaration {
  std::string name;  // as declared, e.g. "crowdstrike.SearchBulkSize"
  OptionKind kind = OptionKind::kText;
  std::optional<std::string> text_default;  // kText; nullopt = no declared default
  std::int64_t int_default = 0;             // kInt
  bool bool_default = false;                // kBool
  std::string help;
  bool secret = false;  // never shown: no default in the usage listing, masked in messages
};

enum class Sensitivity { kPlain, kSecret };

// A value as a layer holds it: text from the environment, the file and text options; a whole
// number or a boolean from options of those kinds (command line or declared default).
using OptionValue = std::variant<std::string, std::int64_t, bool>;

// The environment variable read for `key`: upper case, "." replaced by "_".
std::string EnvironmentName(std::string_view key);

// A declared option's default as the store holds it; nullopt for a text option without one.
std::optional<OptionValue> DeclaredDefault(const OptionDeclaration& option);

// A value as the lookups convert it, whichever layer it came from (rules in conversions.h).
std::string ValueText(const OptionValue& value);
bool ValueBool(const OptionValue& value);
std::int64_t ValueInt(const OptionValue& value);
std::int64_t ValueDuration(const OptionValue& value);  // nanoseconds; a boolean reads as 0

// What the store needs from the process.
struct Environment {
  std::string program;            // argv[0], shown in the usage listing
  std::vector<std::string> args;  // arguments after the program name
  // Reads one variable; nullopt when it is not set.
  std::function<std::optional<std::string>(const std::string&)> getenv;
  std::string working_dir;                    // absolute
  std::function<void(std::string_view)> out;  // standard output
  std::function<void(std::string_view)> err;  // standard error
};
// The real process: its arguments, environment, working directory, stdout and stderr (each
// write flushed at once).
Environment ProcessEnvironment(int argc, char** argv);

// Start-up ends here: the command line was rejected or help was asked for (kExitUsage), or a
// start-up step failed (kExitFailure). The caller ends the process with `code`; the messages
// have already been written.
struct ExitRequest {
  int code = kExitUsage;
};

class Store {
 public:
  explicit Store(Environment env);

  // Declares an option. Declaring a name again replaces the earlier declaration. Only options
  // declared before LoadINI take part (on the command line and with their defaults).
  void DeclareText(std::string name, std::optional<std::string> default_value, std::string help,
                   Sensitivity sensitivity = Sensitivity::kPlain);
  void DeclareInt(std::string name, std::int64_t default_value, std::string help);
  void DeclareBool(std::string name, bool default_value, std::string help);

  // Declares "config" (default "./config.ini"), parses the command line, binds the options
  // and reads the file once. A rejected command line or a help request gives ExitRequest (the
  // messages and the usage listing are written); a load failure gives the Error ("config not
  // set in env", "Fatal error config file: %w \n", ...). Once a file has been read, further
  // calls do nothing and succeed.
  std::variant<Status, ExitRequest> LoadINI();

  // Absent key: the error "config parameter %s not found" (the key as passed); callers that
  // want a fallback for an absent key take value_or("") / (false) / (-1). A present key gives the
  // value converted by the rules in conversions.h.
  Result<std::string> GetString(std::string_view key) const;
  Result<bool> GetBool(std::string_view key) const;
  Result<std::int64_t> GetInt(std::string_view key) const;
  Result<std::int64_t> GetDuration(std::string_view key) const;  // nanoseconds
  // The value of `key` from the first layer that has one, not yet converted; nullopt when
  // absent.
  std::optional<OptionValue> Lookup(std::string_view key) const;

  bool IsSet() const { return is_set_; }
  // The "section.key" names (lower case) the configuration file sets, in name order.
  std::vector<std::string> FileKeys() const;
  // True when `key` was given on the command line.
  bool GivenOnCommandLine(std::string_view key) const;
  // True when --config was given on the command line.
  bool ConfigGiven() const { return GivenOnCommandLine("config"); }
  // The absolute path of the configuration file read by LoadINI; empty before.
  const std::string& ConfigFilePath() const { return config_file_; }

 private:
  void Declare(OptionDeclaration declared);
  const OptionDeclaration* BoundOption(std::string_view lower_name) const;
  std::variant<Status, ExitRequest> Load(std::string_view typ);
  Status ParseConfig(std::string_view config, std::string_view typ);
  void AddSearchPath(std::string_view path);
  Status ReadConfigFile(const std::string& name);
  void Progress(std::string_view message, std::string_view field = {},
                std::string_view value = {}) const;

  Environment env_;
  std::vector<OptionDeclaration> options_;
  std::size_t bound_options_ = 0;  // options_[0, bound_options_) were declared before LoadINI
  bool is_set_ = false;
  bool env_layer_on_ = false;
  std::map<std::string, OptionValue> command_line_;  // lower-cased option name -> value given
  std::vector<std::string> search_paths_;            // absolute, without duplicates
  std::map<std::string, std::string> file_;          // lower-cased "section.key" -> value as read
  std::string config_file_;                          // absolute path of the file read
};

}  // namespace zf::config
