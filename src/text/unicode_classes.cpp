/*
 * Classifies code points as white space or printable and trims white space from UTF-8 text. The
 * front is trimmed by decoding forward, the end by comparing the last bytes with the encoded forms
 * in kWideSpaces. Both trims return views into the caller's text, which must outlive them.
 */
#include "text/unicode_classes.h"

#include <algorithm>
#include <array>
#include <utility>

#include "text/utf8.h"

namespace zf::text {
namespace {

// Code points above U+007F that are not printable: C1 controls and NBSP, format characters,
// separators, surrogates and private use, noncharacters.
constexpr std::array<std::pair<char32_t, char32_t>, 41> kNotPrintable = {{
    {0x80, 0xA0},        {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
    {0x6DD, 0x6DD},      {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},
    {0x1680, 0x1680},    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},    {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD},  {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A},  {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF}, {0x3FFFE, 0x3FFFF},
    {0x4FFFE, 0x4FFFF},  {0x5FFFE, 0x5FFFF}, {0x6FFFE, 0x6FFFF}, {0x7FFFE, 0x7FFFF},
    {0x8FFFE, 0x8FFFF},  {0x9FFFE, 0x9FFFF}, {0xAFFFE, 0xAFFFF}, {0xBFFFE, 0xBFFFF},
    {0xCFFFE, 0xCFFFF},  {0xDFFFE, 0xDFFFF}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xEFFFE, 0x10FFFF},
}};

// UTF-8 forms of the non-ASCII white space characters, for trimming from the end.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// `text` must not be empty, as back() reads its last byte. An ASCII byte is judged directly; a
// higher one counts only with its whole form, so a text ending in E2 80 A8 gives 3.
std::size_t TrailingSpaceWidth(std::string_view text) {
  const auto c = static_cast<unsigned char>(text.back());
  if (c < 0x80) return IsSpaceRune(c) ? 1 : 0;
  for (std::string_view form : kWideSpaces) {
    if (text.ends_with(form)) return form.size();
  }
  return 0;
}

}  // namespace

// The non-ASCII characters accepted here have to match kWideSpaces, or a character would be
// trimmed at one end only.
bool IsSpaceRune(char32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

bool IsPrintRune(char32_t rune) {
  if (rune < 0x20 || rune == 0x7F) return false;
  if (rune < 0x80) return true;
  if (rune > 0x10FFFF) return false;
  // Finds the first range that starts after `rune`, so only the one before it can contain `rune`.
  // U+2029 lies in 2028-202F and is not printable; U+2030 is past that end and is. The ranges must
  // stay sorted and disjoint.
  const auto it = std::upper_bound(kNotPrintable.begin(), kNotPrintable.end(), rune,
                                   [](char32_t r, const auto& range) { return r < range.first; });
  return it == kNotPrintable.begin() || rune > std::prev(it)->second;
}

std::string_view TrimLeftSpace(std::string_view text) {
  while (!text.empty()) {
    const Decoded r = DecodeRune(text);
    // An invalid byte decodes as U+FFFD, so it stops the trim and stays in the text.
    if (r.rune == kRuneError || !IsSpaceRune(r.rune)) break;
    text.remove_prefix(r.size);
  }
  return text;
}

std::string_view TrimSpace(std::string_view text) {
  text = TrimLeftSpace(text);
  while (!text.empty()) {
    // Removes one whole character per turn, so the cut cannot fall inside a wide space. A text of
    // nothing but spaces is already empty here.
    const std::size_t width = TrailingSpaceWidth(text);
    if (width == 0) break;
    text.remove_suffix(width);
  }
  return text;
}

}  // namespace zf::text
