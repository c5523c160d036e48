// JSON string escaping for log fields: quote, backslash and control characters are escaped,
// invalid UTF-8 becomes U+FFFD; everything else is copied as it is.
#pragma once

#include <string>
#include <string_view>

namespace zf::logging {

void AppendJsonEscaped(std::string& out, std::string_view text);

// Appends `,"name":"text"` with `text` escaped as above: a further string member of an object
// being written.
void AppendJsonMember(std::string& out, std::string_view name, std::string_view text);

}  // namespace zf::logging
