#include "text/lower_case.h"

#include <gtest/gtest.h>

#include <string>

namespace zf::text {
namespace {

TEST(ToLowerUnicodeTest, LowerCasesRuneByRune) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Evil.COM", "evil.com"},
      {"", ""},
      {"\xC3\x84"
       "BC",
       "\xC3\xA4"
       "bc"},                                    // Ä
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},  // ΣΣ (no final-sigma rule)
      {"\xC4\xB0"
       "STANBUL",
       "istanbul"},                              // İ -> i
      {"\xE2\x84\xAA", "k"},                     // KELVIN SIGN
      {"\xE2\x84\xA6", "\xCF\x89"},              // OHM SIGN -> ω
      {"\xE1\xBA\x9E", "\xC3\x9F"},              // ẞ -> ß
      {"\xC7\x85", "\xC7\x86"},                  // ǅ -> ǆ
      {"\xE1\x82\xA0", "\xE2\xB4\x80"},          // Georgian Ⴀ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret 𐐀
      {"\xC5\xBF", "\xC5\xBF"},                  // ſ has no lower-case form
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},                                     // invalid byte
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLowerUnicode(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace zf::text
