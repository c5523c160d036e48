/*
 * Provides the header rules and the header list that requests are built from. CanonicalHeaderKey
 * checks a name with IsValidHeaderName before changing its case, and BasicAuthValue joins the
 * credentials and encodes them with Base64. HeaderList neither validates nor canonicalises: Set
 * compares names exactly while ContainsIgnoringCase folds ASCII case, so a caller that wants one
 * entry per header has to canonicalise names before Set.
 */
#include "rest_client/http_headers.h"

#include <algorithm>
#include <cstdint>

namespace zf::rest {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds A-Z onto a-z, and no other byte outside the letters lands in that
  // range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ToLower(x) == ToLower(y);
         });
}

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Three bytes become four 6-bit indices: "Man" gives "TWFu". Adding to i, rather than
  // subtracting from the unsigned size, avoids wrap-around for inputs under two bytes.
  for (; i + 2 < in.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(in[i]) << 16) |
                      (static_cast<unsigned char>(in[i + 1]) << 8) |
                      static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // The missing low bits are zero and '=' pads to four characters: "M" gives "TQ==", "Ma" gives
  // "TWE=".
  if (std::size_t rest = in.size() - i; rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

bool IsValidHeaderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

bool IsValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be rejected
    // as control characters.
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

std::string CanonicalHeaderKey(std::string_view name) {
  if (!IsValidHeaderName(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? ToUpper(c) : ToLower(c);
    // Any character after a hyphen uses up the flag, even a digit: "x-2FA" becomes "X-2fa".
    upper = c == '-';
  }
  return out;
}

std::string BasicAuthValue(std::string_view username, std::string_view password) {
  std::string credentials;
  credentials.reserve(username.size() + 1 + password.size());
  credentials.append(username).append(":").append(password);
  return "Basic " + Base64(credentials);
}

void HeaderList::Set(std::string name, std::string value) {
  for (auto& entry : entries_) {
    // At most one entry can match, because entries are added only below, after this search fails.
    if (entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(value));
}

bool HeaderList::ContainsIgnoringCase(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return EqualsIgnoringCase(e.first, name); });
}

}  // namespace zf::rest
