// The command-line parser on any argument list (the input split at NUL bytes) against the
// program's option table: values or a problem with a message, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/command_line.h"
#include "config/init.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  auto parsed = zf::config::ParseCommandLine(zf::config::OptionTable(), args);
  if (auto* problem = std::get_if<zf::config::CommandLineProblem>(&parsed)) {
    if (!problem->help_requested && problem->message.empty()) std::abort();
  }
  return 0;
}
