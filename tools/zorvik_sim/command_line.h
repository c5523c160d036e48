// Long-option parsing shared by zorvik-sim and zorvik-feedgen: "--name=value", "--name value"
// and value-less switches, with numbers checked against their allowed range. Pure functions;
// safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvik_sim {

// One option as given, in command-line order; a switch has an empty value.
using OptionList = std::vector<std::pair<std::string, std::string>>;

// Splits `args` (without the program name) into options. `valued` names the options that take
// a value, `switches` those that do not (both without the leading "--"). Fails with a message
// for an unknown option, a missing value, a value given to a switch or a positional argument.
std::expected<OptionList, std::string> ParseLongOptions(std::span<char* const> args,
                                                        const std::set<std::string>& valued,
                                                        const std::set<std::string>& switches);

// A whole decimal number in [min, max]; the message names the option.
std::expected<std::int64_t, std::string> ParseInteger(std::string_view option,
                                                      std::string_view text, std::int64_t min,
                                                      std::int64_t max);

// A fraction in [0, 1], written as a decimal number ("0.05").
std::expected<double, std::string> ParseShare(std::string_view option, std::string_view text);

}  // namespace zorvik_sim
