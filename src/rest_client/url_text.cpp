#include "rest_client/url_text.h"

namespace zf::rest {

std::string RedactUserinfo(std::string_view text) {
  static constexpr std::string_view kAuthorityEnd = "/?#@ \t\r\n'\"<>[]";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    std::size_t start = scheme + 3;
    std::size_t at = text.find_first_of(kAuthorityEnd, start);
    out.append(text.substr(pos, start - pos));
    pos = start;
    if (at == std::string_view::npos || text[at] != '@') continue;
    std::string_view userinfo = text.substr(start, at - start);
    std::size_t colon = userinfo.find(':');
    if (colon == std::string_view::npos) continue;
    out.append(userinfo.substr(0, colon + 1)).append("xxxxx");
    // Resumes at the @, so the password is skipped and the rest is copied by the next round or the
    // final append.
    pos = at;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace zf::rest
