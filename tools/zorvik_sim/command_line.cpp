/*
 * Turns command-line arguments into name and value pairs and option texts into range-checked
 * numbers, handing each failure back as a message in the returned std::expected.
 */
#include "command_line.h"

#include <charconv>
#include <cmath>

namespace zorvik_sim {

std::expected<OptionList, std::string> ParseLongOptions(std::span<char* const> args,
                                                        const std::set<std::string>& valued,
                                                        const std::set<std::string>& switches) {
  OptionList out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!arg.starts_with("--")) return std::unexpected("unexpected argument: " + std::string(arg));
    arg.remove_prefix(2);
    // Only the first '=' splits: --a=b=c gives the name a with the value b=c, and --a= gives an
    // empty value. Without '=' the whole argument is the name.
    std::string name(arg.substr(0, arg.find('=')));
    bool inline_value = arg.find('=') != std::string_view::npos;
    if (switches.contains(name)) {
      if (inline_value) return std::unexpected("option --" + name + " takes no value");
      out.emplace_back(name, "");
    } else if (valued.contains(name)) {
      if (inline_value) {
        out.emplace_back(name, std::string(arg.substr(arg.find('=') + 1)));
      } else if (i + 1 < args.size()) {
        // The next argument becomes the value even if it starts with "--", and stepping i keeps it
        // from being read again as an option.
        out.emplace_back(name, args[++i]);
      } else {
        return std::unexpected("option --" + name + " needs a value");
      }
    } else {
      return std::unexpected("unknown option --" + name);
    }
  }
  return out;
}

std::expected<std::int64_t, std::string> ParseInteger(std::string_view option,
                                                      std::string_view text, std::int64_t min,
                                                      std::int64_t max) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing text such as 12k, which from_chars would read as 12. A number
  // too big for 64 bits sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::unexpected("--" + std::string(option) + " wants a whole number from " +
                           std::to_string(min) + " to " + std::to_string(max) + ", got \"" +
                           std::string(text) + "\"");
  }
  return value;
}

std::expected<double, std::string> ParseShare(std::string_view option, std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also accepts nan and inf. The finite test is needed for nan, since both range
  // comparisons are false for it.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 ||
      value > 1) {
    return std::unexpected("--" + std::string(option) + " wants a fraction from 0 to 1, got \"" +
                           std::string(text) + "\"");
  }
  return value;
}

}  // namespace zorvik_sim
