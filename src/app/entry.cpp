#include "app/entry.h"

#include "platform/platform.h"

namespace zf::app {

int Main(int, char**) { platform::ExitProcess(0); }

}  // namespace zf::app
