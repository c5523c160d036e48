#include "json/string.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "json/put.h"
#include "text/utf8.h"

namespace zf::json {

using zf::text::Decoded;
using zf::text::DecodeRune;
using zf::text::IsInvalid;
namespace {

// Bytes that are copied as they are: printable ASCII other than quote, backslash and the three
// HTML-sensitive characters. Everything else takes the slow path.
constexpr std::array<bool, 256> MakePlainTable() {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  plain['"'] = plain['\\'] = plain['<'] = plain['>'] = plain['&'] = false;
  return plain;
}
constexpr std::array<bool, 256> kPlain = MakePlainTable();
constexpr char kHex[] = "0123456789abcdef";

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Non-zero when one of the eight bytes of `w` equals `b` (the marks may be inexact above the
// first match, which is all the caller needs).
constexpr std::uint64_t HasByte(std::uint64_t w, unsigned char b) {
  const std::uint64_t x = w ^ (kOnes * b);
  return (x - kOnes) & ~x & kHighBits;
}

// Whether all eight bytes are plain (see kPlain), checked together.
bool AllPlain(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  const std::uint64_t special = (w & kHighBits) | ((w - kOnes * 0x20) & ~w & kHighBits) |
                                HasByte(w, '"') | HasByte(w, '\\') | HasByte(w, '<') |
                                HasByte(w, '>') | HasByte(w, '&');
  return special == 0;
}

char* PutControlEscape(char* p, unsigned char c) {
  const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  std::memcpy(p, esc, 6);
  return p + 6;
}

using put::Literal;

// Whether every byte of `text` is plain.
bool AllPlain(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    if (!AllPlain(text.data() + i)) return false;
  }
  for (; i < text.size(); ++i) {
    if (!kPlain[static_cast<unsigned char>(text[i])]) return false;
  }
  return true;
}

}  // namespace

char* WriteJsonString(char* p, std::string_view text) {
  *p++ = '"';
  if (AllPlain(text)) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '"';
    return p;
  }
  std::size_t start = 0;
  std::size_t i = 0;
  auto flush = [&] {
    std::memcpy(p, text.data() + start, i - start);
    p += i - start;
  };
  while (i < text.size()) {
    if (i + 8 <= text.size() && AllPlain(text.data() + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"':
          p = Literal(p, "\\\"");
          break;
        case '\\':
          p = Literal(p, "\\\\");
          break;
        case '\n':
          p = Literal(p, "\\n");
          break;
        case '\r':
          p = Literal(p, "\\r");
          break;
        case '\t':
          p = Literal(p, "\\t");
          break;
        default:  // other control characters and < > &
          p = PutControlEscape(p, c);
          break;
      }
      start = ++i;
      continue;
    }
    const Decoded d = DecodeRune(text, i);
    if (IsInvalid(d)) {
      flush();
      p = Literal(p, "\\ufffd");
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      flush();
      p = d.rune == 0x2028 ? Literal(p, "\\u2028") : Literal(p, "\\u2029");
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  flush();
  *p++ = '"';
  return p;
}

void AppendJsonString(std::string& out, std::string_view text) {
  if (AllPlain(text)) {
    // The usual case: the text as it is, between quotes.
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + JsonStringBound(text.size()));
  char* end = WriteJsonString(out.data() + at, text);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace zf::json
