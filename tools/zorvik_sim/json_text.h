// Appending JSON text by hand, for the generator's hot loop where a JSON library's document
// model would cost more than the rest of the line. Pure functions; safe from any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorvik_sim {

// Appends `text` as a JSON string (quotes included). UTF-8 is copied as is; quotes,
// backslashes and control characters are escaped.
inline void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (u < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// Appends `"key":`.
inline void AppendKey(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

inline void AppendStringList(std::string& out, std::span<const std::string_view> items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJsonString(out, items[i]);
  }
  out.push_back(']');
}

// Appends `value` in decimal, left-padded with zeros to `width` digits.
inline void AppendNumber(std::string& out, std::int64_t value, int width = 0) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  for (auto n = end - digits; n < width; ++n) out.push_back('0');
  out.append(digits, end);
}

// Appends the low `count` hex digits of `bits`, most significant first.
inline void AppendHex(std::string& out, std::uint64_t bits, int count) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (count - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(bits >> shift) & 0xf]);
}

}  // namespace zorvik_sim
