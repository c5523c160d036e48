// Following a redirect by hand, so that credentials never travel to a server they were not
// meant for:
// - a redirect from https to http is refused, whatever the host;
// - a redirect to another origin (scheme, host or port) goes on without the X-Api-Key and
//   Authorization headers and without user name and password in the URL;
// - a request that carries a body (a token form holds the client secret) is never sent to
//   another origin: the redirect is refused;
// - within one origin the request goes on unchanged;
// - 303, and 301 or 302 after a POST, continue as a GET without body (as browsers do).
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "rest_client/prepared_request.h"

namespace zf::rest {

// Redirects followed within one call before it fails.
inline constexpr int kMaxRedirects = 10;

// True when an answer with `status` and a resolved Location `target` is a redirect to follow.
bool IsRedirect(int status, std::string_view target);

// `location` (absolute, or relative to `base`) as an absolute URL; empty when unreadable.
std::string ResolveLocation(std::string_view base, std::string_view location);

// "scheme://host:port" of `url` (default ports filled in, host in lower case), or an empty
// text when `url` cannot be read.
std::string OriginOf(std::string_view url);

// The request for the next hop to the absolute URL `target`, or why it is refused.
Result<PreparedRequest> RedirectedRequest(const PreparedRequest& from, int status,
                                          std::string_view target);

}  // namespace zf::rest
