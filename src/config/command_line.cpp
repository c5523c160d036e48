/*
 * Turns the raw arguments into a map of typed values, or into one problem: help was asked for, or
 * the command line was rejected. Parser::Run walks the arguments once with a cursor it shares with
 * LongOption, and stops at the first problem, so values gathered before it are not returned.
 * LongOption finds the declaration, takes the value from the same or the next argument, and stores
 * what Convert makes of it. The usage listing is built separately from the same declarations, in
 * two passes, because the column of the help texts depends on the longest head.
 */
#include "config/command_line.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/conversions.h"
#include "config/quoting.h"
#include "text/lower_case.h"

namespace zf::config {
namespace {

constexpr std::string_view kMask = "***";

// Both names are lower-cased for the comparison, and the first match in declaration order wins.
// The result points into `options`, so it is valid only while that vector is unchanged; nullptr
// means no such option.
const OptionDeclaration* FindOption(const std::vector<OptionDeclaration>& options,
                                    std::string_view name) {
  const std::string wanted = text::AsciiLower(name);
  for (const OptionDeclaration& option : options) {
    if (text::AsciiLower(option.name) == wanted) return &option;
  }
  return nullptr;
}

// `arg` as it may be echoed: when it reads "<dashes><secret option>=<value>", the value is
// masked.
std::string MaskSecretValue(const std::vector<OptionDeclaration>& options, std::string_view arg) {
  const std::size_t equals = arg.find('=');
  if (equals == std::string_view::npos) return std::string(arg);
  // Dashes are stripped only for the lookup; the echoed text keeps them. With a secret option
  // named a.key, "---a.key=xyz" comes back as "---a.key=***".
  std::string_view name = arg.substr(0, equals);
  while (name.starts_with('-')) name.remove_prefix(1);
  const OptionDeclaration* option = FindOption(options, name);
  if (option == nullptr || !option->secret) return std::string(arg);
  return std::string(arg.substr(0, equals + 1)) + std::string(kMask);
}

CommandLineProblem Rejected(std::string message) { return {false, std::move(message)}; }

// Converts `value` by the option's kind into `out`; a rejection gives the problem instead.
std::optional<CommandLineProblem> Convert(const OptionDeclaration& option, const std::string& value,
                                          OptionValue& out) {
  // Messages name the option as declared, whatever case the user typed.
  const std::string flag_name = "--" + option.name;
  auto invalid = [&](std::string_view function, NumberError error) {
    return Rejected(fmt::format("invalid argument {} for {} flag: {}", Quote(value),
                                Quote(flag_name), NumberErrorText(function, value, error)));
  };
  switch (option.kind) {
    case OptionKind::kText:
      out = value;
      return std::nullopt;
    case OptionKind::kInt: {
      const auto number = ParseWholeNumber(value);
      if (!number) return invalid("ParseInt", number.error());
      out = *number;
      return std::nullopt;
    }
    case OptionKind::kBool: {
      const auto flag = ParseStrictBool(value);
      // A boolean has no range, so a failure here is a syntax error.
      if (!flag) return invalid("ParseBool", NumberError::kSyntax);
      out = *flag;
      return std::nullopt;
    }
  }
  return Rejected("unsupported option kind");
}

// Holds references to both vectors, so it must not outlive them. Run moves the collected values
// out, so one Parser serves one run.
class Parser {
 public:
  Parser(const std::vector<OptionDeclaration>& options, const std::vector<std::string>& args)
      : options_(options), args_(args) {}

  std::variant<CommandLineValues, CommandLineProblem> Run() {
    while (next_ < args_.size()) {
      // The cursor moves on before the argument is handled, so LongOption finds a separate value
      // at args_[next_], and StrayArgument can report next_ as a position counted from 1.
      const std::string& arg = args_[next_++];
      if (arg.size() < 2 || arg[0] != '-') return StrayArgument(arg);
      std::optional<CommandLineProblem> problem;
      // Reset only after the stray check above, which needs to know whether the argument just
      // before was a boolean option without a value.
      last_boolean_ = nullptr;
      if (arg[1] == '-') {
        if (arg.size() == 2) break;
        problem = LongOption(arg);
      } else {
        problem = ShortOptions(arg);
      }
      if (problem) return *problem;
    }
    return std::move(values_);
  }

 private:
  // An argument that is no option would otherwise be dropped silently: "--modes.cleanUp false"
  // would run the clean-up. The argument itself is shown only when it is a boolean word after
  // a boolean option, since a stray argument may be a credential cut off its option.
  CommandLineProblem StrayArgument(const std::string& arg) const {
    // After "--modes.cleanUp", the word "false" is echoed with a hint to write
    // --modes.cleanUp=false; any other stray argument is reported by its position alone.
    if (last_boolean_ != nullptr && ParseStrictBool(arg)) {
      return Rejected(fmt::format(
          "unexpected argument {} after --{}: a boolean option takes its value as --{}={}",
          Quote(arg), last_boolean_->name, last_boolean_->name, arg));
    }
    return Rejected(fmt::format(
        "unexpected argument {} that is not an option: options are written --key=value", next_));
  }

  std::optional<CommandLineProblem> LongOption(const std::string& arg) {
    const std::string_view rest = std::string_view(arg).substr(2);
    if (rest.starts_with('-') || rest.starts_with('=')) {
      return Rejected("bad flag syntax: " + MaskSecretValue(options_, arg));
    }
    const std::size_t equals = rest.find('=');
    // Without "=", `equals` is npos and the name is the whole rest. Only the first "=" splits, so
    // "--a=b=c" gives the name "a" and the value "b=c".
    const std::string_view name = rest.substr(0, equals);
    const OptionDeclaration* option = FindOption(options_, name);
    if (option == nullptr) {
      // Tested after the lookup, so that a declared option of that name takes precedence. The
      // match is exact: "--HELP" is an unknown flag, while "--help=x" still asks for help.
      if (name == "help") return CommandLineProblem{true, {}};
      return Rejected(fmt::format("unknown flag: --{}", name));
    }
    std::string value;
    // An empty value as in "--name=" counts as given: a text option becomes empty, while a number
    // or boolean is rejected by Convert.
    if (equals != std::string_view::npos) {
      value = std::string(rest.substr(equals + 1));
    } else if (option->kind == OptionKind::kBool) {
      value = "true";
      last_boolean_ = option;
    } else if (next_ < args_.size()) {
      // The next argument is consumed whatever it looks like: in "--name --other", the value of
      // name is "--other".
      value = args_[next_++];
    } else {
      return Rejected("flag needs an argument: " + arg);
    }
    OptionValue converted;
    if (auto problem = Convert(*option, value, converted)) return problem;
    values_[text::AsciiLower(option->name)] = std::move(converted);
    return std::nullopt;
  }

  // No one-letter option is declared: the first letter either asks for help or is unknown.
  std::optional<CommandLineProblem> ShortOptions(const std::string& arg) {
    const std::string_view letters = std::string_view(arg).substr(1);
    // Unsigned, so that a byte of 0x80 or above does not become negative. Run passes only
    // arguments of two or more characters, so there is a first letter.
    const auto letter = static_cast<unsigned char>(letters[0]);
    if (letter == 'h') return CommandLineProblem{true, {}};
    return Rejected(fmt::format("unknown shorthand flag: {} in -{}", QuoteByte(letter),
                                MaskSecretValue(options_, letters)));
  }

  const std::vector<OptionDeclaration>& options_;
  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
  CommandLineValues values_;
  const OptionDeclaration* last_boolean_ = nullptr;  // a boolean option just given without a value
};

std::string KindName(OptionKind kind) {
  switch (kind) {
    case OptionKind::kText:
      return "string";
    case OptionKind::kInt:
      return "int";
    case OptionKind::kBool:
      return "";
  }
  return "";
}

// " (default ...)" for a non-zero declared default; nothing for secrets.
std::string DefaultNote(const OptionDeclaration& option) {
  if (option.secret) return "";
  switch (option.kind) {
    case OptionKind::kText:
      if (!option.text_default || option.text_default->empty()) return "";
      return fmt::format(" (default {})", Quote(*option.text_default));
    case OptionKind::kInt:
      return option.int_default == 0 ? "" : fmt::format(" (default {})", option.int_default);
    case OptionKind::kBool:
      return option.bool_default ? " (default true)" : "";
  }
  return "";
}

}  // namespace

std::variant<CommandLineValues, CommandLineProblem> ParseCommandLine(
    const std::vector<OptionDeclaration>& options, const std::vector<std::string>& args) {
  return Parser(options, args).Run();
}

std::string UsageListing(std::string_view program, const std::vector<OptionDeclaration>& options) {
  std::vector<const OptionDeclaration*> sorted;
  for (const OptionDeclaration& option : options) sorted.push_back(&option);
  // Names compare byte by byte, so upper-case letters sort before lower-case ones; equal names
  // keep their declared order.
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const OptionDeclaration* a, const OptionDeclaration* b) { return a->name < b->name; });

  std::vector<std::string> heads;
  std::size_t width = 0;
  for (const OptionDeclaration* option : sorted) {
    std::string head = "      --" + option->name;
    if (const std::string kind = KindName(option->kind); !kind.empty()) head += " " + kind;
    // Known only after the last head, which is why the heads are kept and the lines are written in
    // a second loop.
    width = std::max(width, head.size());
    heads.push_back(std::move(head));
  }

  std::string out = fmt::format("Usage of {}:\n", program);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const std::string help = sorted[i]->help + DefaultNote(*sorted[i]);
    std::string indented;
    for (const char c : help) {
      indented.push_back(c);
      // Further lines of a help text start in the column of the first. With heads of 20 and 26
      // characters the width is 26: the help starts after 29 characters, so the shorter head gets
      // 9 spaces and the longer one 3.
      if (c == '\n') indented.append(width + 3, ' ');
    }
    out += heads[i];
    out.append(width - heads[i].size() + 3, ' ');
    out += indented;
    out.push_back('\n');
  }
  return out;
}

}  // namespace zf::config
