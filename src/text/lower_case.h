// Lower-casing: the simple (one-to-one) Unicode lower-case mapping of code points and of UTF-8
// texts, and ASCII lower-casing of names.
//
// Pure functions over their arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace zf::text {

// The simple lower-case mapping of `rune` (itself when it has none). U+0130 maps to "i".
char32_t ToLowerRune(char32_t rune);

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// `text` with its ASCII letters lower-cased; every other byte as it is.
std::string AsciiLower(std::string_view text);

// `text` lower-cased code point by code point; invalid bytes become U+FFFD.
std::string ToLowerUnicode(std::string_view text);

// Walks the lower-cased code points of a text; invalid bytes read as U+FFFD.
class LowerRunes {
 public:
  explicit LowerRunes(std::string_view text) : text_(text) {}
  bool Done() const { return pos_ >= text_.size(); }
  char32_t Next() {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c < 0x80) {
      ++pos_;
      return static_cast<char32_t>(LowerAscii(static_cast<char>(c)));
    }
    const Decoded d = DecodeRune(text_, pos_);
    pos_ += d.size;
    return ToLowerRune(d.rune);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace zf::text
