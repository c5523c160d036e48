/*
 * Parses the text in one forward pass. IniParser::Parse takes a line from LineReader, handles it
 * as blank, comment, section header or key, and files each value under the current section. A
 * value may span lines: ReadValue then pulls more of them from the same LineReader, so Parse
 * resumes after the value. The first error ends the parse and no partial table is returned.
 */
#include "config/ini_reader.h"

#include <fmt/format.h>

#include "text/lower_case.h"
#include "text/unicode_classes.h"

namespace zf::config {
namespace {

using text::TrimLeftSpace;
using text::TrimSpace;

constexpr std::string_view kDefaultSection = "DEFAULT";

// Hands out the text line by line, each with its line end, and counts lines.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // The next line including its "\n"; empty at the end of the text.
  std::string_view Next() {
    if (text_.empty()) {
      at_end_ = true;
      return {};
    }
    const std::size_t end = text_.find('\n');
    const std::size_t length = end == std::string_view::npos ? text_.size() : end + 1;
    std::string_view line = text_.substr(0, length);
    text_.remove_prefix(length);
    if (end == std::string_view::npos) at_end_ = true;
    ++line_number_;
    return line;
  }

  bool AtEnd() const { return at_end_; }
  int LineNumber() const { return line_number_; }

 private:
  std::string_view text_;
  bool at_end_ = false;
  int line_number_ = 0;
};

Error LineError(std::string_view what, int line) {
  return Error(fmt::format("{} on line {}", what, line));
}

// The closing quote must be the next one after the opening quote, so a text such as 'a'b' keeps
// its quotes.
bool HasSurroundingQuotes(std::string_view text, char quote) {
  return text.size() >= 2 && text.front() == quote && text.back() == quote &&
         text.find(quote, 1) == text.size() - 1;
}

struct KeyName {
  std::string name;
  // Offset in the line just past the delimiter, where the value begins.
  std::size_t value_offset = 0;
};

Result<KeyName> ReadKeyName(std::string_view line, int line_number) {
  constexpr std::string_view kDelimiters = "=:";
  std::string_view quote;
  if (line.starts_with('"')) {
    quote = line.size() > 6 && line.starts_with("\"\"\"") ? "\"\"\"" : "\"";
  } else if (line.starts_with('`')) {
    quote = "`";
  }
  if (!quote.empty()) {
    const std::size_t close = line.find(quote, quote.size());
    if (close == std::string_view::npos) {
      return Fail(LineError("missing closing key quote", line_number));
    }
    // The search starts after the closing quote, so a quoted key may itself contain "=" or ":".
    // Text between that quote and the delimiter is ignored.
    const std::size_t delimiter = line.find_first_of(kDelimiters, close + quote.size());
    if (delimiter == std::string_view::npos) {
      return Fail(LineError("key-value delimiter not found", line_number));
    }
    return KeyName{std::string(TrimSpace(line.substr(quote.size(), close - quote.size()))),
                   delimiter + 1};
  }
  const std::size_t delimiter = line.find_first_of(kDelimiters);
  if (delimiter == std::string_view::npos) {
    return Fail(LineError("key-value delimiter not found", line_number));
  }
  return KeyName{std::string(TrimSpace(line.substr(0, delimiter))), delimiter + 1};
}

class IniParser {
 public:
  explicit IniParser(std::string_view text) : lines_(text) {}

  Result<IniValues> Parse() {
    while (!lines_.AtEnd()) {
      std::string_view line = TrimLeftSpace(lines_.Next());
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line[0] == '[') {
        if (auto status = StartSection(line); !status) return std::unexpected(status.error());
        continue;
      }
      // Taken before ReadValue, which may move the reader on, so that an error names the line
      // where the value starts.
      const int line_number = lines_.LineNumber();
      auto key = ReadKeyName(line, line_number);
      if (!key) return std::unexpected(key.error());
      if (key->name.empty()) return Fail(LineError("empty key name", line_number));
      auto value = ReadValue(line.substr(key->value_offset), line_number);
      if (!value) return std::unexpected(value.error());
      // Values of the default section are read as well and dropped only here; otherwise the
      // further lines of a multi-line value would be parsed as keys.
      if (!in_default_section_)
        values_[section_ + "." + text::AsciiLower(key->name)] = std::move(*value);
    }
    return std::move(values_);
  }

 private:
  Status StartSection(std::string_view line) {
    const std::size_t close = line.rfind(']');
    if (close == std::string_view::npos) {
      return Fail(LineError("unclosed section", lines_.LineNumber()));
    }
    const std::string_view name = TrimSpace(line.substr(1, close - 1));
    if (name.empty()) return Fail(LineError("empty section name", lines_.LineNumber()));
    // Compared before lower-casing, so only the upper-case spelling means the default section;
    // "[default]" is an ordinary one.
    in_default_section_ = name == kDefaultSection;
    section_ = text::AsciiLower(name);
    return {};
  }

  Result<std::string> ReadValue(std::string_view rest, int line_number) {
    std::string_view line = TrimLeftSpace(rest);
    // A key with nothing after its delimiter has an empty value. Returning here also guarantees a
    // last character for the backslash test below.
    if (line.empty()) return std::string();

    std::string_view quote;
    if (line.size() > 3 && line.starts_with("\"\"\"")) {
      quote = "\"\"\"";
    } else if (line.starts_with('`')) {
      quote = "`";
    }
    if (!quote.empty()) {
      const std::string_view body = line.substr(quote.size());
      // The last mark on the line closes the value, so earlier ones belong to it: `a`b` gives a`b.
      const std::size_t close = body.rfind(quote);
      if (close == std::string_view::npos) return ReadLiteralLines(body, quote, line_number);
      return std::string(body.substr(0, close));
    }

    line = TrimSpace(line);
    // Tested before comments are cut, so a "#" in a continued value is kept.
    if (line.back() == '\\') return ReadContinuation(line.substr(0, line.size() - 1));
    // Cutting comes before unquoting, so "a#b" in double quotes is left as "a with its opening
    // quote. The result may be empty, which the length test in HasSurroundingQuotes allows for.
    if (const std::size_t comment = line.find_first_of("#;"); comment != std::string_view::npos) {
      line = TrimSpace(line.substr(0, comment));
    }
    if (HasSurroundingQuotes(line, '\'') || HasSurroundingQuotes(line, '"')) {
      line = line.substr(1, line.size() - 2);
    }
    return std::string(line);
  }

  // A literal value spanning lines: everything up to the last closing mark of the first line
  // that holds one.
  Result<std::string> ReadLiteralLines(std::string_view first, std::string_view quote,
                                       int line_number) {
    std::string value(first);
    while (true) {
      const std::string_view next = lines_.Next();
      if (const std::size_t close = next.rfind(quote); close != std::string_view::npos) {
        value.append(next.substr(0, close));
        return value;
      }
      value.append(next);
      // Checked only after the line was searched, since the last line of the text may hold the
      // closing mark without a line end.
      if (lines_.AtEnd()) {
        return Fail(LineError("missing closing quote of the value starting", line_number));
      }
    }
  }

  // Lines "a\", "b\" and "c" give "abc". Each further line is trimmed before it is joined, but a
  // space before a backslash stays. The end of the text reads as an empty line and ends the value
  // without an error.
  std::string ReadContinuation(std::string_view first) {
    std::string value(first);
    while (true) {
      const std::string_view next = TrimSpace(lines_.Next());
      if (next.empty()) break;
      value.append(next);
      if (value.back() != '\\') break;
      value.pop_back();
    }
    return value;
  }

  // Shared by Parse and the readers of multi-line values; its position is what keeps them in step.
  LineReader lines_;
  IniValues values_;
  std::string section_;
  // True until the first header, so keys before it are dropped.
  bool in_default_section_ = true;
};

}  // namespace

Result<IniValues> ParseIni(std::string_view text) {
  // Left in place, the mark would become part of the first line and hide a leading "[" or "#".
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return IniParser(text).Parse();
}

}  // namespace zf::config
