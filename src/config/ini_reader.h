// Reads the configuration file's INI dialect into a flat table of values.
//
// - "[name]" starts a section (text after the last "]" is ignored); a repeated section
//   continues the earlier one. Keys before the first header, and under "[DEFAULT]", belong to
//   the default section, which is read but not returned.
// - "key = value" or "key: value" (the first "=" or ":" splits); the key may be enclosed in
//   double quotes, triple double quotes or backticks; white space around names and values is
//   dropped; a key repeated in a section keeps its last value.
// - Lines whose first non-blank character is "#" or ";" are comments; blank lines are skipped.
// - A value starting with a backtick or with three double quotes runs to the last such mark on
//   its line, or to the first line holding one, and is taken literally ("#" and ";" included,
//   line ends kept between lines).
// - Otherwise, a value whose last character is a backslash continues on the next line (the
//   lines joined without the backslash, until a blank line or a line not ending in one; the
//   joined text is taken as it is). Else the first "#" or ";" and all after it are dropped,
//   also inside quotes, and then one surrounding pair of single or double quotes is removed.
// - Anything else (no "=" or ":", an empty key, "[" without "]", "[]", an unterminated quoted
//   value) fails the read; the error names the line number but never echoes the line, which
//   may hold a secret.
//
// A UTF-8 byte-order mark at the start is skipped. Pure function; safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zf::config {

// Lower-cased "section.key" -> value.
using IniValues = std::map<std::string, std::string>;

Result<IniValues> ParseIni(std::string_view text);

}  // namespace zf::config
