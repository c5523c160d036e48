// The command-line option parser: long options against the declared options, and the usage
// listing. Its messages and the layout of the listing are fixed texts that operators and
// scripts may rely on.
//
// - "--name=value" or "--name value"; a boolean option alone means true and takes an explicit
//   value only as "--name=value". Names match without regard to case; the last occurrence wins.
// - An argument that is not an option (including "-" and "") is rejected (a boolean option
//   takes its value only as --name=value); "--" ends the options, and what follows it is
//   ignored.
// - "-x..." is a group of one-letter options; none is declared, so the first letter decides:
//   "h" asks for help, anything else is unknown.
// - "--help" (when no option is called help) and "-h" ask for help.
//
// Pure functions; safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/store.h"

namespace zf::config {

// Lower-cased option name -> value given (text, whole number or boolean by the option's kind).
using CommandLineValues = std::map<std::string, OptionValue>;

struct CommandLineProblem {
  bool help_requested = false;
  // The parser's message when the command line is rejected, for example
  // `invalid argument "x" for "--crowdstrike.SearchBulkSize" flag: strconv.ParseInt: parsing
  // "x": invalid syntax`. A secret option's value is masked where an argument is echoed.
  std::string message;
};

std::variant<CommandLineValues, CommandLineProblem> ParseCommandLine(
    const std::vector<OptionDeclaration>& options, const std::vector<std::string>& args);

// "Usage of <program>:" and one line per option in name order: name, kind (string or int;
// none for booleans), help text and the declared default when it is not the zero value
// (texts quoted). Secret options never show a default.
std::string UsageListing(std::string_view program, const std::vector<OptionDeclaration>& options);

}  // namespace zf::config
