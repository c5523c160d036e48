/*
 * Checks three ways of rendering text: Quote for strings, QuoteByte for a single byte and LogValue
 * for values in a log line. Quote and QuoteByte always add delimiters and escape what is not
 * printable. LogValue returns the text as it stands where that is unambiguous and otherwise gives
 * the same double-quoted form as Quote.
 */
#include "config/quoting.h"

#include <gtest/gtest.h>

#include <string>

namespace zf::config {
namespace {

TEST(QuoteTest, EscapesLikeGoPercentQ) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"abc", R"("abc")"},
      {"", R"("")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x1f\x7f", 3), R"("\x01\x1f\x7f")"},
      {std::string("a\0b", 3), R"("a\x00b")"},
      {"J\xC3\xBCrgen", "\"J\xC3\xBCrgen\""},        // printable letter kept
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji kept
      {"\xff", R"("\xff")"},                         // invalid byte
      {"\xC3", R"("\xc3")"},                         // truncated sequence
      {"\xC0\xAF", R"("\xc0\xaf")"},                 // overlong form
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},         // surrogate
      {"\xC2\x85", R"("\u0085")"},                   // C1 control
      {"\xC2\xA0", R"("\u00a0")"},                   // no-break space
      {"\xE2\x80\x8B", R"("\u200b")"},               // zero-width space
      {"\xEE\x80\x80", R"("\ue000")"},               // private use
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},       // supplementary private use
      {"C:\\etc\\app", R"("C:\\etc\\app")"},
  };
  // The quoted form labels a failure because the raw text may hold control or invalid bytes.
  for (const Case& c : cases) EXPECT_EQ(Quote(c.text), c.quoted) << c.quoted;
}

// The delimiter decides which quote is escaped: here the single one, in Quote the double one.
TEST(QuoteTest, QuotesSingleBytesAsCodePoints) {
  EXPECT_EQ(QuoteByte('x'), "'x'");
  EXPECT_EQ(QuoteByte('\''), R"('\'')");
  EXPECT_EQ(QuoteByte('"'), R"('"')");
  EXPECT_EQ(QuoteByte('\\'), R"('\\')");
  EXPECT_EQ(QuoteByte('\n'), R"('\n')");
  EXPECT_EQ(QuoteByte(0x01), R"('\x01')");
  EXPECT_EQ(QuoteByte(0xE9), "'\xC3\xA9'");  // the byte as U+00E9
  EXPECT_EQ(QuoteByte(0x85), R"('\u0085')");
}

// An empty value, a space, "=", a double quote or an unprintable character brings on quoting. A
// backslash alone does not, so C:\app keeps its single backslash here although Quote would double
// it.
TEST(LogValueTest, QuotesOnlyWhenNeeded) {
  EXPECT_EQ(LogValue("/work/app"), "/work/app");
  EXPECT_EQ(LogValue("[/a]"), "[/a]");
  EXPECT_EQ(LogValue("C:\\app"), "C:\\app");
  EXPECT_EQ(LogValue("J\xC3\xBCrgen"), "J\xC3\xBCrgen");
  EXPECT_EQ(LogValue(""), R"("")");
  EXPECT_EQ(LogValue("[/a /b]"), R"("[/a /b]")");
  EXPECT_EQ(LogValue("a=b"), R"("a=b")");
  EXPECT_EQ(LogValue("a\"b"), R"("a\"b")");
  EXPECT_EQ(LogValue("a\tb"), R"("a\tb")");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xA0 escape.
  EXPECT_EQ(LogValue("a\xC2\xA0"
                     "b"),
            R"("a\u00a0b")");
}

}  // namespace
}  // namespace zf::config
