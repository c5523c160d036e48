#include "app/run.h"

#include "platform/platform.h"

namespace zf::app {

// Placeholder until the default run is built.
void run(sync::Context& ctx) {
  ctx.log.Error("default run not available yet");
  platform::ExitProcess(1);
}

}  // namespace zf::app
