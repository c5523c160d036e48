// UTF-8 decoding and the Unicode character classes the store's text rules need: white space
// (trimmed around INI names and values) and printable characters (left unescaped in quoted
// message texts). Invalid UTF-8 decodes one byte at a time as U+FFFD.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zf::config {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune = kRuneError;
  std::size_t width = 0;  // bytes consumed; 1 for an invalid byte (rune = kRuneError)
};

// Decodes the first character of `text` (which must not be empty). Overlong forms, surrogates
// and values above U+10FFFF are invalid.
DecodedRune DecodeRune(std::string_view text);

// Appends `rune` in UTF-8; invalid values are written as U+FFFD.
void AppendRune(std::string& out, char32_t rune);

// Unicode White_Space: \t \n \v \f \r, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool IsSpaceRune(char32_t rune);

// Letters, marks, numbers, punctuation, symbols and the ASCII space. Control, format,
// separator, private-use and surrogate code points and noncharacters are not printable;
// unassigned code points count as printable.
bool IsPrintRune(char32_t rune);

std::string_view TrimLeftSpace(std::string_view text);
std::string_view TrimSpace(std::string_view text);

}  // namespace zf::config
