/*
 * Turns arbitrary bytes into text that fits on one log line. Quote decodes its input as UTF-8 rune
 * by rune, QuoteByte handles a single byte, and both leave the choice of escape to
 * AppendEscapedRune. LogValue first asks NeedsQuoting and calls Quote only when the bare text
 * could be misread.
 */
#include "config/quoting.h"

#include "text/unicode_classes.h"
#include "text/utf8.h"

namespace zf::config {
namespace {

using text::AppendRune;
using text::DecodeRune;
using text::IsPrintRune;
using text::IsSpaceRune;
using text::kRuneError;

constexpr char kHex[] = "0123456789abcdef";

// Writes the highest digit first and keeps leading zeros: 0x1b with two digits gives "1" at shift
// 4 and "b" at shift 0.
void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xF]);
  }
}

void AppendEscapedRune(std::string& out, char32_t rune, char quote) {
  // Comes before the printable test, since the quote and the backslash are printable and would
  // otherwise go out unescaped.
  if (rune == static_cast<unsigned char>(quote) || rune == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(rune));
    return;
  }
  if (IsPrintRune(rune)) {
    AppendRune(out, rune);
    return;
  }
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < ' ' || rune == 0x7F) {
    out += "\\x";
    AppendHex(out, rune, 2);
  } else if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    out += "\\u";
    AppendHex(out, kRuneError, 4);
  } else if (rune < 0x10000) {
    out += "\\u";
    AppendHex(out, rune, 4);
  } else {
    out += "\\U";
    AppendHex(out, rune, 8);
  }
}

bool NeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  while (!text.empty()) {
    const auto b = static_cast<unsigned char>(text[0]);
    if (b < 0x80) {
      // A backslash alone does not call for quotes, so a path such as C:\logs stays bare.
      if (b != '\\' && (b == ' ' || b == '=' || b == '"' || b < 0x20)) return true;
      text.remove_prefix(1);
      continue;
    }
    const text::Decoded r = DecodeRune(text);
    if (r.rune == kRuneError || IsSpaceRune(r.rune) || !IsPrintRune(r.rune)) return true;
    text.remove_prefix(r.size);
  }
  return false;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const text::Decoded r = DecodeRune(text);
    // The size tells a broken byte from a real U+FFFD in the text, which is three bytes long. A
    // lone 0xFF is written as \xff, which keeps its value visible.
    if (r.rune == kRuneError && r.size == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else {
      AppendEscapedRune(out, r.rune, '"');
    }
    text.remove_prefix(r.size);
  }
  out.push_back('"');
  return out;
}

std::string QuoteByte(unsigned char byte) {
  std::string out = "'";
  AppendEscapedRune(out, byte, '\'');
  out.push_back('\'');
  return out;
}

std::string LogValue(std::string_view text) {
  return NeedsQuoting(text) ? Quote(text) : std::string(text);
}

}  // namespace zf::config
