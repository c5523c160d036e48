/*
 * Tests of ParseIni, which turns INI text into values stored under lower-cased names of the form
 * section.key. Rows of good text go through Lookup, which parses the row's whole text and picks
 * out one value; rows of bad text call ParseIni directly and compare the error message. The rows
 * are independent of each other, so a new rule of the dialect needs only a new row.
 */
#include "config/ini_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zf::config {
namespace {

// Finds by exact match, so `key` must be given in lower case. Both an absent key and a parse error
// return nullopt, but the parse error also records a test failure; a row that expects nullopt
// therefore can't pass on text that was rejected.
std::optional<std::string> Lookup(const std::string& text, const std::string& key) {
  auto values = ParseIni(text);
  EXPECT_TRUE(values.has_value()) << (values ? "" : values.error().message()) << "\n" << text;
  // EXPECT_TRUE does not leave the function, so this return keeps the code below from using a
  // result that holds no value.
  if (!values) return std::nullopt;
  auto it = values->find(key);
  if (it == values->end()) return std::nullopt;
  return it->second;
}

TEST(IniReaderTest, ReadsTheDialect) {
  struct Case {
    std::string name;
    std::string text;
    std::string key;
    // An empty string and nullopt are different outcomes: `apiKey =` stores an empty value, while
    // nullopt means that nothing is found under the key.
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"equals", "[app]\nlogfile = x.log\n", "app.logfile", "x.log"},
      {"colon", "[app]\nlogfile: x.log\n", "app.logfile", "x.log"},
      {"first delimiter splits", "[z]\nurl = http://h:1/a=b\n", "z.url", "http://h:1/a=b"},
      {"colon before equals", "[z]\na:b = c\n", "z.a", "b = c"},
      {"names lower-cased", "[CrowdStrike]\nBaseURL = u\n", "crowdstrike.baseurl", "u"},
      {"white space dropped", "  [ app ]  \n\t logfile \t=\t x.log  \n", "app.logfile", "x.log"},
      {"empty value", "[z]\napiKey =\n", "z.apikey", ""},
      {"empty value with blanks", "[z]\napiKey =   \n", "z.apikey", ""},
      {"no final line end", "[z]\nk = v", "z.k", "v"},
      {"CRLF lines", "[z]\r\nk = v\r\n", "z.k", "v"},
      {"byte-order mark", "\xEF\xBB\xBF[z]\nk = v\n", "z.k", "v"},
      {"last value wins", "[z]\nk = 1\nk = 2\n", "z.k", "2"},
      {"case variants are one key", "[z]\nKey = 1\nkEY = 2\n", "z.key", "2"},
      {"repeated section continues", "[a]\nx = 1\n[b]\ny = 2\n[a]\nz = 3\n", "a.x", "1"},
      {"repeated section adds", "[a]\nx = 1\n[b]\ny = 2\n[a]\nz = 3\n", "a.z", "3"},
      {"text after header ignored", "[a] ; note\nx = 1\n", "a.x", "1"},
      {"dotted section", "[a.b]\nc = 1\n", "a.b.c", "1"},
      {"comment lines", "# c\n; c\n[a]\n  # x = 2\nx = 1\n", "a.x", "1"},
      {"inline hash", "[a]\nx = abc # note\n", "a.x", "abc"},
      {"inline semicolon", "[a]\nx = abc;note\n", "a.x", "abc"},
      {"cut inside double quotes", "[a]\nx = \"ab#cd\"\n", "a.x", "\"ab"},
      {"cut inside single quotes", "[a]\nx = 'ab;cd'\n", "a.x", "'ab"},
      {"double quotes stripped", "[a]\nx = \"a b\"\n", "a.x", "a b"},
      {"single quotes stripped", "[a]\nx = 'a b'\n", "a.x", "a b"},
      {"quotes stripped after cut", "[a]\nx = \"a b\" # c\n", "a.x", "a b"},
      {"inner quote keeps pair", "[a]\nx = \"a\"b\"\n", "a.x", "\"a\"b\""},
      {"mixed quotes kept", "[a]\nx = 'a\"\n", "a.x", "'a\""},
      {"lone quote kept", "[a]\nx = \"\n", "a.x", "\""},
      {"backtick literal", "[a]\nx = `ab#c;d`\n", "a.x", "ab#c;d"},
      {"backtick literal keeps blanks", "[a]\nx = ` a `\n", "a.x", " a "},
      {"backtick to last mark", "[a]\nx = `a`b` # c\n", "a.x", "a`b"},
      {"backtick spans lines", "[a]\nx = `one\ntwo # three\nfour` tail\ny = 1\n", "a.x",
       "one\ntwo # three\nfour"},
      {"line after literal read", "[a]\nx = `one\ntwo`\ny = 1\n", "a.y", "1"},
      {"triple quote literal", "[a]\nx = \"\"\"a \"b\" #c\"\"\"\n", "a.x", "a \"b\" #c"},
      {"triple quote spans lines", "[a]\nx = \"\"\"one\n;two\"\"\"\n", "a.x", "one\n;two"},
      {"continuation", "[a]\nx = one \\\n  two\\\n three\ny = 1\n", "a.x", "one twothree"},
      {"continuation keeps later text", "[a]\nx = a\\\nb # c\n", "a.x", "ab # c"},
      {"continuation checked before cut", "[a]\nx = a # b \\\nc\n", "a.x", "a # b c"},
      {"continuation ends at blank line", "[a]\nx = a\\\n\ny = 1\n", "a.x", "a"},
      {"continuation at end of text", "[a]\nx = a\\", "a.x", "a"},
      {"quoted key", "[a]\n\"my key\" = 1\n", "a.my key", "1"},
      {"backtick key with delimiter", "[a]\n`k=1` = 2\n", "a.k=1", "2"},
      {"keys before any section unreachable", "apiKey = x\n[z]\n", "apikey", std::nullopt},
      {"keys before any section not under a name", "apiKey = x\n[z]\n", "default.apikey",
       std::nullopt},
      {"DEFAULT section unreachable", "[DEFAULT]\nk = 1\n", "default.k", std::nullopt},
      {"empty file", "", "a.x", std::nullopt},
  };
  // The row's name is the label because the texts contain line ends and would be hard to read in a
  // failure.
  for (const Case& c : cases) EXPECT_EQ(Lookup(c.text, c.key), c.value) << c.name;
}

TEST(IniReaderTest, RejectsBadLinesNamingTheLineOnly) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"[a]\nx = 1\nclientSecret s3cr3t\n", "key-value delimiter not found on line 3"},
      {"[a\n", "unclosed section on line 1"},
      {"[a]\n\n[]\n", "empty section name on line 3"},
      {"[a]\n = 1\n", "empty key name on line 2"},
      {"[a]\n\"key = 1\n", "missing closing key quote on line 2"},
      {"[a]\n\"key\" 1\n", "key-value delimiter not found on line 2"},
      {"[a]\nx = `one\ntwo\n", "missing closing quote of the value starting on line 2"},
      {"[a]\nx = \"\"\"one", "missing closing quote of the value starting on line 2"},
  };
  for (const Case& c : cases) {
    auto values = ParseIni(c.text);
    // ASSERT ends the test here, since the lines below read an error that exists only if parsing
    // failed.
    ASSERT_FALSE(values.has_value()) << c.text;
    EXPECT_EQ(values.error().message(), c.message) << c.text;
    // A line without a delimiter may hold a mistyped credential, as in the first row, so the
    // message must give its number and never its content.
    EXPECT_EQ(values.error().message().find("s3cr3t"), std::string::npos);
  }
}

}  // namespace
}  // namespace zf::config
