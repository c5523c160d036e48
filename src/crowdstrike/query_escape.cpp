// Query-component percent-encoding, as filters, device-count parameters, ids and the token form
// need it.
#include "crowdstrike/client_internal.h"

namespace zf::crowdstrike {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

// Appends to whatever `out` already holds, so callers can write a literal such as "filter=" first
// and escape the value alone.
void AppendQueryEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      // Form-style encoding: a space becomes '+', so a literal '+' has to come out as "%2B".
      out += '+';
    } else {
      out += '%';
      // High half first: byte 0xC3 gives 'C' then '3', hence "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendQueryEscaped(out, text);
  return out;
}

}  // namespace zf::crowdstrike
