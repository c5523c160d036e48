// The process entry: start-up, mode dispatch, exit codes. Never returns normally.
#pragma once

namespace zf::app {

int Main(int argc, char** argv);

}  // namespace zf::app
