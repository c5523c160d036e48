#include "json/string.h"

#include <gtest/gtest.h>

#include <string>

namespace zf::json {
namespace {

TEST(JsonStringTest, EscapesLikeTheFalconSide) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"a\xFFz", R"("a\ufffdz")"},
      {"\xC0\x80", R"("\ufffd\ufffd")"},                      // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xE2\x82", R"("\ufffd\ufffd")"},                      // cut short
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                   // a real U+FFFD stays
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// Long texts are scanned eight bytes at a time: a byte to escape must be found wherever it
// sits in a word. Texts shorter than eight bytes are escaped byte by byte, which gives the
// expected form of each piece.
TEST(JsonStringTest, EscapesAnywhereInLongTexts) {
  const std::string specials[] = {
      "\"",       "\\",           "<",   ">", "&", "\n", std::string(1, '\0'), "\x1f", "\x7f", " ",
      "\xC3\xA9", "\xE2\x80\xA8", "\xFF"};
  for (const std::string& special : specials) {
    std::string piece;
    AppendJsonString(piece, special);
    piece = piece.substr(1, piece.size() - 2);
    for (std::size_t pos = 0; pos <= 20; ++pos) {
      const std::string text = std::string(pos, 'x') + special + std::string(20 - pos, 'y');
      std::string out;
      AppendJsonString(out, text);
      EXPECT_EQ(out, "\"" + std::string(pos, 'x') + piece + std::string(20 - pos, 'y') + "\"")
          << pos;
    }
  }
}

// Texts of every length up to a few blocks with one byte of every value at every place: copied
// between quotes as they are exactly when that byte is printable ASCII other than the five that
// are escaped, whether it sits in a block, in a tail or in a text shorter than a word.
TEST(JsonStringTest, OneSpecialByteAnywhereInTextsOfEveryLength) {
  const std::string plain_specials = "\"\\<>&";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool plain = byte >= 0x20 && byte < 0x80 && plain_specials.find(c) == std::string::npos;
    for (std::size_t length = 1; length <= 40; ++length) {
      for (std::size_t pos = 0; pos < length; ++pos) {
        std::string text(length, 'a');
        text[pos] = c;
        std::string out;
        AppendJsonString(out, text);
        ASSERT_EQ(out == "\"" + text + "\"", plain)
            << "byte " << byte << " length " << length << " at " << pos;
      }
    }
  }
}

// The plain form of the log lines and outcome files beside the HTML-safe one: only quote,
// backslash and control characters are escaped, and invalid UTF-8 becomes the character U+FFFD.
TEST(JsonEscapedTest, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a<b>c&d", "a<b>c&d"},
      {"q\"b\\s/", R"(q\"b\\s/)"},
      {"\n\r\t", R"(\n\r\t)"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"(\u0000\u0001\u0008\u000c\u001f)"},
      {"\x7f", "\x7f"},
      {"\xE2\x80\xA8", "\xE2\x80\xA8"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFFz", "a\xEF\xBF\xBDz"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                          // a real U+FFFD
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonEscaped(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
  std::string member = "{\"a\":1";
  AppendJsonMember(member, "name", "x\"y");
  EXPECT_EQ(member, R"({"a":1,"name":"x\"y")");
}

}  // namespace
}  // namespace zf::json
