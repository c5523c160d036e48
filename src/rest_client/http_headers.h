// Request and response header helpers: canonical header names, the validity rules that keep a
// header from being split or smuggled, Basic authorisation values, and the ordered header set
// a request is built from.
//
// Pure functions and a plain value type; safe to use from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zf::rest {

// The canonical form of a header name: the first letter and every letter after a hyphen in
// upper case, all others in lower case ("x-api-key" -> "X-Api-Key"). A name that is not a
// valid HTTP token is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// True when `name` is a non-empty HTTP token (RFC 9110 tchar).
bool IsValidHeaderName(std::string_view name);
// True when `value` holds no control character other than horizontal tab.
bool IsValidHeaderValue(std::string_view value);

// "Basic " followed by the base64 of "username:password" (RFC 7617).
std::string BasicAuthValue(std::string_view username, std::string_view password);

// Headers in the order they were first set. Setting a name that is already present (exact,
// case-sensitive match) replaces its value in place, so names that differ only in case stay
// separate headers.
class HeaderList {
 public:
  using Entry = std::pair<std::string, std::string>;

  void Set(std::string name, std::string value);
  // True when a header of this name is present, ignoring case.
  bool ContainsIgnoringCase(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace zf::rest
