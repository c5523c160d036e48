// UTF-8 decoding and encoding. An invalid byte decodes as U+FFFD of width 1, so that every
// bad byte is replaced on its own: a byte that does not start a valid sequence, a sequence cut
// short, an overlong form, a surrogate (U+D800-U+DFFF) and anything above U+10FFFF.
//
// Pure functions over their arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zf::text {

inline constexpr char32_t kRuneError = 0xFFFD;
// The UTF-8 form of U+FFFD.
inline constexpr std::string_view kRuneErrorText = "\xEF\xBF\xBD";

struct Decoded {
  char32_t rune = kRuneError;
  std::size_t size = 0;  // bytes consumed; 1 for an invalid byte (rune = kRuneError)
};

// Decodes the code point starting at text[i] (i < text.size()). A byte that does not start a
// valid, shortest-form, non-surrogate sequence gives {kRuneError, 1}; a real U+FFFD in the
// text gives {kRuneError, 3}.
inline Decoded DecodeRune(std::string_view text, std::size_t i = 0) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {b0, 1};
  const std::size_t left = text.size() - i;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  auto cont = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left >= 2 && cont(1)) return {static_cast<char32_t>((b0 & 0x1F) << 6 | (at(1) & 0x3F)), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left >= 3 && cont(1) && cont(2)) {
      const unsigned char b1 = at(1);
      const bool ok = !(b0 == 0xE0 && b1 < 0xA0) && !(b0 == 0xED && b1 >= 0xA0);
      if (ok) {
        return {static_cast<char32_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (at(2) & 0x3F)), 3};
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left >= 4 && cont(1) && cont(2) && cont(3)) {
      const unsigned char b1 = at(1);
      const bool ok = !(b0 == 0xF0 && b1 < 0x90) && !(b0 == 0xF4 && b1 >= 0x90);
      if (ok) {
        return {static_cast<char32_t>((b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (at(2) & 0x3F) << 6 |
                                      (at(3) & 0x3F)),
                4};
      }
    }
  }
  return {kRuneError, 1};
}

// Whether DecodeRune met an invalid byte (as opposed to a real U+FFFD).
inline bool IsInvalid(const Decoded& d) { return d.rune == kRuneError && d.size == 1; }

// Appends `rune` in UTF-8; values that are not scalar values (surrogates, above U+10FFFF) are
// written as U+FFFD.
inline void AppendRune(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (rune >> 6)),
                       static_cast<char>(0x80 | (rune & 0x3F))};
    out.append(b, 2);
  } else if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    out.append(kRuneErrorText);
  } else if (rune < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (rune >> 12)),
                       static_cast<char>(0x80 | ((rune >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (rune & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {
        static_cast<char>(0xF0 | (rune >> 18)), static_cast<char>(0x80 | ((rune >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((rune >> 6) & 0x3F)), static_cast<char>(0x80 | (rune & 0x3F))};
    out.append(b, 4);
  }
}

}  // namespace zf::text
