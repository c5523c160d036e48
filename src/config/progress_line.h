// The store's progress lines on standard error: "YYYY/MM/DD HH:MM:SS INFO <message>" in local
// time, followed by " key=value" for a field (the value bare or quoted, see LogValue).
//
// Pure function; safe from any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace zf::config {

// One complete line, "\n" included. No field when `key` is empty.
std::string ProgressLine(std::time_t when, std::string_view message, std::string_view key = {},
                         std::string_view value = {});

}  // namespace zf::config
