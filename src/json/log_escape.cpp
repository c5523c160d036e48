// The plain form of JSON string escaping (see string.h).
#include <fmt/format.h>

#include "json/string.h"
#include "text/utf8.h"

namespace zf::json {

using zf::text::Decoded;
using zf::text::DecodeRune;
using zf::text::IsInvalid;
using zf::text::kRuneErrorText;

// Appends only the escaped contents; the surrounding quotes are the caller's. Valid UTF-8 is
// copied through, and an invalid sequence is replaced by kRuneErrorText.
void AppendJsonEscaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const Decoded d = DecodeRune(text, i);
      if (IsInvalid(d)) {
        out.append(kRuneErrorText);
      } else {
        out.append(text.substr(i, d.size));
      }
      i += d.size;
      continue;
    }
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
      default:
        if (c < 0x20) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
}

// The leading comma means that another member must already stand before this one. The name is
// copied unescaped, so it must not need escaping; name a with text b gives ,"a":"b".
void AppendJsonMember(std::string& out, std::string_view name, std::string_view text) {
  out += ",\"";
  out += name;
  out += "\":\"";
  AppendJsonEscaped(out, text);
  out += '"';
}

}  // namespace zf::json
