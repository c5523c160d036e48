#include "platform/platform.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

namespace zf::platform {

std::optional<std::string> HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name)) != 0) return std::nullopt;
  name[HOST_NAME_MAX] = '\0';
  return std::string(name);
}

void ExitProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace zf::platform
