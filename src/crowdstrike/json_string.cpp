#include <array>
#include <cstdint>
#include <cstring>

#include "crowdstrike/json.h"
#include "crowdstrike/json_utf8.h"

namespace zf::crowdstrike {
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

void AppendControlEscape(std::string& out, unsigned char c) {
  const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(esc, 6);
}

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

void AppendJsonString(std::string& out, std::string_view text) {
  if (AllPlain(text)) {
    // The usual case: the text as it is, between quotes.
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
  out.push_back('"');
  std::size_t start = 0;
  std::size_t i = 0;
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
      out.append(text.data() + start, i - start);
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:  // other control characters and < > &
          AppendControlEscape(out, c);
          break;
      }
      start = ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(text, i);
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out.append(text.data() + start, i - start);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(text.data() + start, i - start);
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  out.append(text.data() + start, text.size() - start);
  out.push_back('"');
}

}  // namespace zf::crowdstrike
