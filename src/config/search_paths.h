// Path handling of the configuration-file search: splitting the --config value, expanding
// environment references and making search directories absolute. Paths use "/"; on Windows
// "\" separates too and a drive letter ("C:/", "C:\") begins an absolute path, otherwise a
// backslash is an ordinary character of a name.
//
// Pure functions over their arguments (environment reads go through the lookup passed in);
// safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zf::config {

// Reads an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

struct ConfigLocation {
  std::string directory;  // up to and including the last "/", empty when there is none
  std::string file;       // the rest
};
ConfigLocation SplitConfigPath(std::string_view config);

// Replaces $NAME and ${NAME} with the variable's value (empty when unset). NAME is letters,
// digits and "_", or one of the shell's special characters (*#$@!?-0-9). A "$" followed by
// nothing usable stays; "${}" and an unterminated "${" are dropped.
std::string ExpandEnvironment(std::string_view text, const EnvLookup& lookup);

// Lexical clean-up: repeated "/", "." elements and "name/.." pairs are removed, a trailing "/"
// dropped; "" becomes ".".
std::string CleanPath(std::string_view path);

// A search directory as the store records it: a leading "$HOME" replaced by the home
// directory, environment references expanded, then made absolute against `working_dir`
// and cleaned.
std::string ResolveSearchPath(std::string_view path, std::string_view working_dir,
                              const EnvLookup& lookup);

}  // namespace zf::config
