#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zf::text {
namespace {

// The one decoder serves the JSON writers and reader, the log escaping, the feed store's
// lower-casing and the configuration's quoting and trimming: every invalid byte on its own.
TEST(DecodeRuneTest, ValidAndInvalidSequences) {
  struct Case {
    std::string in;
    char32_t rune;
    std::size_t size;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBD", kRuneError, 3},  // a real U+FFFD
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\x80", kRuneError, 1},              // stray continuation byte
      {"\xC0\x80", kRuneError, 1},          // overlong two-byte form
      {"\xC1\xBF", kRuneError, 1},          // overlong two-byte form
      {"\xE0\x80\x80", kRuneError, 1},      // overlong three-byte form
      {"\xE0\x9F\xBF", kRuneError, 1},      // overlong three-byte form
      {"\xF0\x80\x80\x80", kRuneError, 1},  // overlong four-byte form
      {"\xF0\x8F\xBF\xBF", kRuneError, 1},  // overlong four-byte form
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate U+D800
      {"\xED\xBF\xBF", kRuneError, 1},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kRuneError, 1},
      {"\xFF", kRuneError, 1},
      {"\xC3", kRuneError, 1},          // cut short
      {"\xE2\x82", kRuneError, 1},      // cut short
      {"\xF0\x9F\x98", kRuneError, 1},  // cut short
      {"\xC3(", kRuneError, 1},         // not followed by a continuation byte
      {"\xE2\x28\xA1", kRuneError, 1},
  };
  for (const Case& c : cases) {
    const Decoded d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
    EXPECT_EQ(IsInvalid(d), c.rune == kRuneError && c.size == 1) << c.in;
  }
  // Decoding from an offset reads only what lies past it.
  EXPECT_EQ(DecodeRune("x\xE2\x82\xAC", 1).rune, 0x20AC);
  EXPECT_EQ(DecodeRune("\xE2\x82\xAC", 1).size, 1u);
}

TEST(AppendRuneTest, WritesScalarValuesAndReplacesTheRest) {
  struct Case {
    char32_t rune;
    std::string out;
  };
  const Case cases[] = {
      {U'a', "a"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string out = "<";
    AppendRune(out, c.rune);
    EXPECT_EQ(out, "<" + c.out) << static_cast<unsigned>(c.rune);
    if (c.out != "\xEF\xBF\xBD") {
      EXPECT_EQ(DecodeRune(c.out).rune, c.rune);
      EXPECT_EQ(DecodeRune(c.out).size, c.out.size());
    }
  }
}

}  // namespace
}  // namespace zf::text
