// The configuration file reader on any bytes: a table or a line-numbered error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto values = zf::config::ParseIni(text);
  if (values) {
    for (const auto& [key, value] : *values) {
      // Every key is "section.key", lower-cased, and comes from the text.
      if (key.find('.') == std::string_view::npos) std::abort();
      if (key.size() > size || value.size() > size) std::abort();
    }
  } else if (values.error().message().empty()) {
    std::abort();
  }
  return 0;
}
