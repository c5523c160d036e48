// Writing into a buffer that the caller has sized beforehand: every call copies its bytes and
// returns the new end, with no length checks on the way.
#pragma once

#include <cstddef>
#include <cstring>

namespace zf::json::put {

template <std::size_t N>
char* Literal(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

inline char* Bool(char* p, bool value) { return value ? Literal(p, "true") : Literal(p, "false"); }

}  // namespace zf::json::put
