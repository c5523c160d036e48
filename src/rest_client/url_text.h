// Helpers for URL texts that end up in error messages and traces: passwords in the user-info
// part of a URL are masked, so that credentials never reach a log or the terminal.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zf::rest {

// `text` with the password of every "scheme://user:password@host" replaced by "xxxxx".
std::string RedactUserinfo(std::string_view text);

}  // namespace zf::rest
