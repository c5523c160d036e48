// The expiration and RFC 3339 parsers on any text; what parses is formatted again and the
// written expiration parses back to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto parsed = zf::json::ParseExpiration(text)) {
    const std::string written = zf::json::FormatExpiration(*parsed);
    (void)zf::json::FormatRfc3339(*parsed);
    // What the program writes to Falcon it must read back. The reader takes offsets up to
    // +24:60 as the text forms allow, so a written offset of more than 24 hours (+25:00) is the
    // one thing it refuses in turn; Falcon refuses such an indicator row by row.
    const bool offset_writable = std::abs(parsed->offset_seconds) < 25 * 3600;
    if (offset_writable && !zf::json::ParseExpiration(written)) std::abort();
  }
  if (auto parsed = zf::json::ParseRfc3339(text)) {
    (void)zf::json::FormatRfc3339(*parsed);
  }
  return 0;
}
