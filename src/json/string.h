// Writing JSON strings, in two forms.
//
// The HTML-safe form (AppendJsonString, WriteJsonString), used for the documents sent to
// Falcon and Zorvik: quote, backslash and control characters are escaped, "<", ">" and "&"
// become \u003c, \u003e, \u0026, invalid UTF-8 becomes \ufffd and U+2028/U+2029 are escaped.
//
// The plain form (AppendJsonEscaped, AppendJsonMember), used for log lines and the outcome
// files: quote, backslash and control characters are escaped, invalid UTF-8 becomes U+FFFD
// (the character itself); everything else is copied as it is.
//
// Pure functions over their arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zf::json {

// Appends `text` as a JSON string literal (quotes included) in the HTML-safe form.
void AppendJsonString(std::string& out, std::string_view text);
// The most bytes that literal can take: each byte may become a six-byte escape.
constexpr std::size_t JsonStringBound(std::size_t size) { return 6 * size + 2; }
// Writes the literal at `p`, which has room for JsonStringBound(text.size()) bytes; returns the
// end of what was written.
char* WriteJsonString(char* p, std::string_view text);

// Appends `text` escaped in the plain form, without quotes.
void AppendJsonEscaped(std::string& out, std::string_view text);

// Appends `,"name":"text"` with `text` escaped in the plain form: a further string member of an
// object being written.
void AppendJsonMember(std::string& out, std::string_view name, std::string_view text);

}  // namespace zf::json
