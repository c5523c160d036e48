/*
 * Collects the process's arguments, environment lookup, working directory and output streams into
 * one Environment value, with the lookup and the streams wrapped as callbacks.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/store.h"
#include "platform/platform.h"

namespace zf::config {
namespace {

// Writes by length, so the text needs no terminating zero, and flushes at once so that nothing
// waits in the stream's buffer.
void WriteFlushed(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

Environment ProcessEnvironment(int argc, char** argv) {
  Environment env;
  env.program = argc > 0 && argv[0] != nullptr ? argv[0] : "zorvik-feeder";
  for (int i = 1; i < argc; ++i) env.args.emplace_back(argv[i]);
  env.getenv = [](const std::string& name) { return platform::GetEnv(name); };
  std::error_code error;
  // The overload with an error code reports failure without throwing.
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  // Without a readable working directory relative paths still resolve against it.
  env.working_dir = error ? std::string(".") : platform::PathText(cwd);
  env.out = [](std::string_view text) { WriteFlushed(stdout, text); };
  env.err = [](std::string_view text) { WriteFlushed(stderr, text); };
  return env;
}

}  // namespace zf::config
