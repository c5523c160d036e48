/*
 * Parses filter text into a list of conditions and tests indicators against them. ParseFilter
 * walks the text with a single position that ReadCondition and ReadQuoted advance, so each step
 * starts where the previous one stopped, and the first error ends the parse. Literals are
 * lower-cased during parsing, and matching relies on that. Matches then requires every condition
 * to hold for the given indicator and time.
 */
#include "filter.h"

namespace falcon_sim {
namespace {

// Names are compared exactly, so "Type" is not a known field. ReadCondition turns the empty result
// into an error that quotes the name.
std::optional<FilterField> FieldByName(std::string_view name) {
  if (name == "source") return FilterField::kSource;
  if (name == "type") return FilterField::kType;
  if (name == "value") return FilterField::kValue;
  if (name == "expired") return FilterField::kExpired;
  return std::nullopt;
}

// Accepts more than the four known names need, so that an unknown name such as created_by is read
// whole and quoted in full in the error.
bool IsFieldChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
}

bool IsBareChar(char c) {
  return c != '+' && c != '\'' && c != '"' && c != '\\' && c != ' ' && c != ',' && c != '(' &&
         c != ')' && c != '[' && c != ']';
}

// Reads a quoted literal starting at the quote at `pos`.
std::optional<std::string> ReadQuoted(std::string_view text, std::size_t& pos, std::string& error) {
  // The caller guarantees that `pos` is on a quote; that same character must close the literal, so
  // the other kind may appear inside unescaped. On success `pos` is just past the closing quote.
  char quote = text[pos++];
  std::string out;
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == quote) return out;
    if (c == '\\') {
      // A backslash as the last character has nothing to escape and ends as an unterminated
      // literal.
      if (pos >= text.size()) break;
      c = text[pos++];
    }
    out.push_back(c);
  }
  error = "unterminated literal";
  return std::nullopt;
}

std::optional<Condition> ReadCondition(std::string_view text, std::size_t& pos,
                                       std::string& error) {
  std::size_t start = pos;
  while (pos < text.size() && IsFieldChar(text[pos])) ++pos;
  std::string_view name = text.substr(start, pos - start);
  if (name.empty()) {
    error = "expected a field name at position " + std::to_string(start);
    return std::nullopt;
  }
  auto field = FieldByName(name);
  if (!field) {
    error = "unsupported filter field '" + std::string(name) + "'";
    return std::nullopt;
  }
  if (pos >= text.size() || text[pos] != ':') {
    error = "expected ':' after '" + std::string(name) + "'";
    return std::nullopt;
  }
  ++pos;
  // Only the first character after the colon is checked: value:!x is refused, while value:a!b and
  // value:"!x" are read as literals.
  if (pos < text.size() && std::string_view("!<>~*=[(").find(text[pos]) != std::string_view::npos) {
    error = "unsupported operator ':" + std::string(1, text[pos]) + "'";
    return std::nullopt;
  }
  std::string literal;
  if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
    auto quoted = ReadQuoted(text, pos, error);
    if (!quoted) return std::nullopt;
    literal = std::move(*quoted);
  } else {
    std::size_t begin = pos;
    while (pos < text.size() && IsBareChar(text[pos])) ++pos;
    literal = std::string(text.substr(begin, pos - begin));
    if (literal.empty()) {
      error = "expected a literal after '" + std::string(name) + ":'";
      return std::nullopt;
    }
  }
  // The condition gets the lower-cased literal, which ContainsIgnoreCase depends on; `literal`
  // keeps its spelling for the error message below.
  Condition condition{*field, AsciiLower(literal)};
  if (*field == FilterField::kExpired) {
    if (condition.literal != "true" && condition.literal != "false") {
      error = "expired takes true or false, not '" + literal + "'";
      return std::nullopt;
    }
    condition.expired = condition.literal == "true";
  }
  return condition;
}

// Whether `literal` (lower-case) occurs in `text`, ASCII case ignored.
bool ContainsIgnoreCase(std::string_view text, std::string_view literal) {
  return AsciiLower(text).find(literal) != std::string::npos;
}

bool TextHolds(std::string_view text, const Condition& c, bool partial) {
  return partial ? ContainsIgnoreCase(text, c.literal) : EqualsIgnoreCase(text, c.literal);
}

// Partial matching reaches source and value only. With it on, value:exam matches example.com, but
// type:sha still does not match sha256.
bool ConditionHolds(const Condition& c, const Indicator& ind, int64_t now, bool partial) {
  switch (c.field) {
    case FilterField::kSource:
      return TextHolds(ind.source != nullptr ? *ind.source : "", c, partial);
    case FilterField::kType:
      return EqualsIgnoreCase(ind.type != nullptr ? *ind.type : "", c.literal);
    case FilterField::kValue:
      return TextHolds(ind.value, c, partial);
    case FilterField::kExpired:
      return ind.Expired(now) == c.expired;
  }
  return false;
}

}  // namespace

// The pointer leads into `conditions`, so it is valid only while the filter lives and that vector
// is unchanged.
const Condition* Filter::Find(FilterField field) const {
  for (const auto& c : conditions) {
    if (c.field == field) return &c;
  }
  return nullptr;
}

std::optional<Filter> ParseFilter(std::string_view text, std::string& error) {
  Filter filter;
  // A filter without conditions matches every indicator.
  if (text.empty()) return filter;
  std::size_t pos = 0;
  // For type:md5+value:x the first condition ends at position 8, on the "+", and the second starts
  // at 9. A trailing "+" fails, because ReadCondition then finds no field name.
  while (true) {
    auto condition = ReadCondition(text, pos, error);
    if (!condition) return std::nullopt;
    filter.conditions.push_back(std::move(*condition));
    if (pos == text.size()) return filter;
    if (text[pos] != '+') {
      error = "unexpected '" + std::string(1, text[pos]) + "' at position " + std::to_string(pos);
      return std::nullopt;
    }
    ++pos;
  }
}

// `partial` comes from the filter; ParseFilter leaves it false, so a caller that wants partial
// matching sets it on the parsed result.
bool Matches(const Filter& filter, const Indicator& indicator, int64_t now) {
  for (const auto& c : filter.conditions) {
    if (!ConditionHolds(c, indicator, now, filter.partial)) return false;
  }
  return true;
}

}  // namespace falcon_sim
