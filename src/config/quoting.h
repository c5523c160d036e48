// Quoted texts in the store's messages, in fixed forms that operators and scripts can rely on:
// Quote writes a string in double quotes with backslash escapes, QuoteByte a single byte in
// single quotes (the byte taken as the code point of the same value), and LogValue is how a
// key=value field of a progress line shows its value (bare when it is safe, otherwise Quote).
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zf::config {

// Printable characters stay as they are; \a \b \f \n \r \t \v, backslash and the double quote
// are backslash-escaped; other control bytes as \xHH, bytes that are not valid UTF-8 as \xHH,
// other unprintable characters as \uHHHH or \UHHHHHHHH.
std::string Quote(std::string_view text);

// 'c' with the same escapes, the single quote escaped instead of the double quote.
std::string QuoteByte(unsigned char byte);

// The text bare, or Quote(text) when it is empty or holds a space, "=", a double quote, a
// control character or an unprintable or white-space character.
std::string LogValue(std::string_view text);

}  // namespace zf::config
