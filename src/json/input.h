// The text handed to a JSON reader, with what its buffer allows the parser to read past it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zf::json {

// A text to parse, and how many bytes past its end belong to its buffer. The parser reads up
// to simdjson::SIMDJSON_PADDING bytes ahead of the text's end (what they hold does not change
// the result); a text with that many is parsed where it lies, any other is copied into padded
// storage first. A std::string offers the spare capacity of its buffer, so a large answer
// received into a string with room to spare is not copied again.
struct Input {
  Input(const char* text) : text(text) {}  // NOLINT: implicit, as for a string_view
  Input(std::string_view text) : text(text) {}  // NOLINT
  Input(const std::string& text)  // NOLINT
      : text(text), readable_after(text.capacity() - text.size()) {}
  std::string_view text;
  std::size_t readable_after = 0;
};

}  // namespace zf::json
