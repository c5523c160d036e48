/*
 * Builds the filters that tie the run's queries to rows carrying the source tag, quoting feed text
 * so that it cannot end its literal early.
 */
#include "sync/query_filter.h"

#include <fmt/format.h>

namespace zf::sync {

std::string QuoteFilterLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    // The text a"b\c comes out as "a\"b\\c".
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string ExpiredFilter() { return fmt::format("source:\"{}\"+expired:\"true\"", kSourceTag); }

std::string RevokedFilter(std::string_view value, std::string_view type) {
  return fmt::format("source:\"{}\"+value:{}+type:{}", kSourceTag, QuoteFilterLiteral(value),
                     QuoteFilterLiteral(type));
}

}  // namespace zf::sync
