// Text conversions of the configuration store: booleans, whole numbers with an optional base
// prefix and lengths of time with units, each with one fixed set of acceptance rules and
// messages, so that a value is read the same way on every layer (command line, environment,
// file) and the command-line messages quote the same texts.
//
// Pure functions over their arguments; safe from any thread. Overflow is detected, never
// undefined.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zf::config {

// "1", "t", "T", "TRUE", "true", "True" -> true; "0", "f", "F", "FALSE", "false", "False" ->
// false; anything else -> nullopt.
std::optional<bool> ParseStrictBool(std::string_view text);

enum class NumberError { kSyntax, kRange };

// A signed 64-bit whole number: optional sign, then decimal digits, or "0x"/"0X" + hex,
// "0o"/"0O" + octal, "0b"/"0B" + binary, or a leading "0" + octal; "_" only between digits
// (or right after a base prefix). Out of range gives kRange, anything else malformed kSyntax.
std::expected<std::int64_t, NumberError> ParseWholeNumber(std::string_view text);

// The message of a failed conversion: `function` is the reporting function's name, e.g.
// ParseInt -> `strconv.ParseInt: parsing "abc": invalid syntax`.
std::string NumberErrorText(std::string_view function, std::string_view text, NumberError error);

// A length of time with units: [-+]?([0-9]*(\.[0-9]*)?unit)+ with the units ns, us, µs
// (micro sign or Greek mu), ms, s, m, h, or the bare "0". Fractions are exact to the
// nanosecond. nullopt when malformed or outside the signed 64-bit nanosecond range.
std::optional<std::int64_t> ParseUnitDuration(std::string_view text);

// The conversions of the lookups:
// Text to boolean: ParseStrictBool, any other text -> false.
bool ParseBoolText(std::string_view text);
// Text to whole number: ParseWholeNumber after dropping a trailing fraction made only of zeros
// ("12.0", "0x10.00"); nullopt (read as 0) otherwise.
std::optional<std::int64_t> ParseIntText(std::string_view text);
// Text to duration in nanoseconds: a text containing n, s, u, µ, m or h is ParseUnitDuration;
// any other text is a plain count of nanoseconds ("600" -> 600, "1.5" -> 1); nullopt (read
// as 0) when unreadable.
std::optional<std::int64_t> ParseDurationText(std::string_view text);

}  // namespace zf::config
