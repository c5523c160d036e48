/*
 * Turns libcurl's debug callbacks into prefixed lines on standard error, with credentials masked
 * on the way. WriteDebugTrace cuts a chunk into lines, passes each through RedactTrace and writes
 * the collected result once. RedactTrace walks the text one character at a time, asking
 * SecretHeaderEnd whether a listed header name begins there, and finally hands the whole result to
 * RedactUserinfo.
 */
#include "rest_client/debug_trace.h"

#include <array>
#include <cstdio>

#include "rest_client/url_text.h"

namespace zf::rest {
namespace {

// Keep these in lower case: MatchesAt folds only the traced text, so a capital here would never
// match.
constexpr std::array<std::string_view, 5> kSecretHeaders = {"authorization", "proxy-authorization",
                                                            "x-api-key", "cookie", "set-cookie"};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool MatchesAt(std::string_view text, std::size_t pos, std::string_view lower_name) {
  if (pos + lower_name.size() > text.size()) return false;
  for (std::size_t i = 0; i < lower_name.size(); ++i) {
    if (Lower(text[pos + i]) != lower_name[i]) return false;
  }
  return true;
}

// When a secret header name followed by ':' starts at `pos`, the end of that name and colon.
std::size_t SecretHeaderEnd(std::string_view text, std::size_t pos) {
  // Only a whole name counts: "x-api-key" inside "my-x-api-key" is a different header.
  if (pos > 0) {
    char before = text[pos - 1];
    if (before != ' ' && before != '[' && before != '\n' && before != '\t') return 0;
  }
  for (std::string_view name : kSecretHeaders) {
    if (!MatchesAt(text, pos, name)) continue;
    std::size_t end = pos + name.size();
    while (end < text.size() && text[end] == ' ') ++end;
    if (end < text.size() && text[end] == ':') return end + 1;
  }
  // Zero can stand for "no match" because a real match ends at least one past its colon.
  return 0;
}

}  // namespace

std::string RedactTrace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t value_start = SecretHeaderEnd(text, i);
    if (value_start == 0) {
      out += text[i++];
      continue;
    }
    // The name and colon stay and the value goes: "x-api-key: abc\r\n" becomes "x-api-key:
    // [redacted]\r\n". Stopping at ']' as well keeps the closing bracket of a "[name: value]"
    // trace line.
    out.append(text.substr(i, value_start - i)).append(" [redacted]");
    std::size_t value_end = text.find_first_of("]\r\n", value_start);
    i = value_end == std::string_view::npos ? text.size() : value_end;
  }
  return RedactUserinfo(out);
}

int WriteDebugTrace(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
  std::string_view prefix;
  switch (type) {
    case CURLINFO_TEXT:
      prefix = "* ";
      break;
    case CURLINFO_HEADER_IN:
      prefix = "< ";
      break;
    case CURLINFO_HEADER_OUT:
      prefix = "> ";
      break;
    default:
      return 0;  // bodies and raw TLS records stay out of the trace
  }
  // libcurl does not null-terminate the data, so the size has to bound the view.
  std::string_view text(data, size);
  std::string out;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol == std::string_view::npos ? text.size() : eol + 1);
    text.remove_prefix(line.size());
    out.append(prefix).append(RedactTrace(line));
    if (out.back() != '\n') out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stderr);
  return 0;
}

}  // namespace zf::rest
