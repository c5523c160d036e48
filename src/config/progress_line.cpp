/*
 * Builds one timestamped INFO line, passing the field's value through LogValue so that spaces or
 * line breaks in it cannot split the field.
 */
#include "config/progress_line.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "config/quoting.h"
#include "platform/platform.h"

namespace zf::config {

std::string ProgressLine(std::time_t when, std::string_view message, std::string_view key,
                         std::string_view value) {
  const std::tm local = platform::LocalTime(when);
  std::string line = fmt::format("{:%Y/%m/%d %H:%M:%S} INFO {}", local, message);
  // The key alone decides: an empty value still shows, as key="".
  if (!key.empty()) line += fmt::format(" {}={}", key, LogValue(value));
  line.push_back('\n');
  return line;
}

}  // namespace zf::config
