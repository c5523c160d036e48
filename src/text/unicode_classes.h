// The Unicode character classes the configuration's text rules need: white space (trimmed
// around INI names and values) and printable characters (left unescaped in quoted message
// texts). Invalid UTF-8 decodes one byte at a time as U+FFFD (see utf8.h).
//
// Pure functions; safe from any thread.
#pragma once

#include <string_view>

namespace zf::text {

// Unicode White_Space: \t \n \v \f \r, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool IsSpaceRune(char32_t rune);

// Letters, marks, numbers, punctuation, symbols and the ASCII space. Control, format,
// separator, private-use and surrogate code points and noncharacters are not printable;
// unassigned code points count as printable.
bool IsPrintRune(char32_t rune);

std::string_view TrimLeftSpace(std::string_view text);
std::string_view TrimSpace(std::string_view text);

}  // namespace zf::text
