/*
 * Runs ParseCommandLine on argument lists against a small option table and checks the outcome,
 * then checks the usage text. The parser returns a variant of values or a problem: Accept takes
 * the values and fails the test on a problem, while the tests of rejections and help requests look
 * for the problem. Values are looked up by the option's name in lower case, however it was
 * declared or typed.
 */
#include "config/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zf::config {
namespace {

std::vector<OptionDeclaration> TestOptions() {
  // An option with no text default carries std::nullopt, which differs from the empty default of
  // "version". That one is a text option, so "--version" alone is refused for want of a value.
  std::vector<OptionDeclaration> options = {
      {"app.logfile", OptionKind::kText, "zorvik.log", 0, false, "specify file name"},
      {"zorvik.apiKey", OptionKind::kText, std::nullopt, 0, false, "api key"},
      {"crowdstrike.clientSecret", OptionKind::kText, std::nullopt, 0, false, "secret"},
      {"crowdstrike.SearchBulkSize", OptionKind::kInt, std::nullopt, 1900, false, "bulk"},
      {"modes.cleanUp", OptionKind::kBool, std::nullopt, 0, false, "clean"},
      {"version", OptionKind::kText, "", 0, false, "version"},
      {"config", OptionKind::kText, "./config.ini", 0, false, "configuration file"},
  };
  // Secrets are marked by position, 1 for the API key and 2 for the client secret. A declaration
  // inserted above them would shift the marks to other options; the usage test also relies on
  // index 1.
  options[1].secret = true;
  options[2].secret = true;
  return options;
}

// For arguments that must parse. On a problem it records a failure and returns an empty map, so
// the calling test goes on to its own checks.
CommandLineValues Accept(const std::vector<std::string>& args) {
  auto parsed = ParseCommandLine(TestOptions(), args);
  if (auto* problem = std::get_if<CommandLineProblem>(&parsed)) {
    ADD_FAILURE() << "rejected: " << problem->message;
    return {};
  }
  return std::get<CommandLineValues>(parsed);
}

TEST(CommandLineTest, AcceptsTheLongOptionForms) {
  struct Case {
    std::vector<std::string> args;
    std::string key;
    OptionValue value;
  };
  // The value starts after the first "=", so "a=b" survives whole, and it may be empty. A text
  // option without "=" takes the next argument even if that looks like an option. Names match in
  // any letter case, a repeated option keeps its last value, and 0x10 is read as 16. A boolean
  // alone means true and takes another value only through "=".
  const Case cases[] = {
      {{"--app.logfile=a.log"}, "app.logfile", std::string("a.log")},
      {{"--app.logfile", "a.log"}, "app.logfile", std::string("a.log")},
      {{"--app.logfile="}, "app.logfile", std::string("")},
      {{"--app.logfile=a=b"}, "app.logfile", std::string("a=b")},
      {{"--app.logfile", "--modes.cleanUp"}, "app.logfile", std::string("--modes.cleanUp")},
      {{"--APP.LOGFILE=x"}, "app.logfile", std::string("x")},
      {{"--app.logfile=1", "--app.logfile=2"}, "app.logfile", std::string("2")},
      {{"--crowdstrike.SearchBulkSize=0x10"}, "crowdstrike.searchbulksize", std::int64_t{16}},
      {{"--crowdstrike.SearchBulkSize", "-5"}, "crowdstrike.searchbulksize", std::int64_t{-5}},
      {{"--modes.cleanUp"}, "modes.cleanup", true},
      {{"--modes.cleanUp=false"}, "modes.cleanup", false},
      {{"--modes.cleanUp=T"}, "modes.cleanup", true},
  };
  for (const Case& c : cases) {
    const CommandLineValues values = Accept(c.args);
    auto it = values.find(c.key);
    // An assertion, because the next line dereferences the iterator.
    ASSERT_NE(it, values.end()) << c.args[0];
    EXPECT_EQ(it->second, c.value) << c.args[0];
  }
}

TEST(CommandLineTest, DoubleDashEndsTheOptions) {
  const CommandLineValues values = Accept({"--modes.cleanUp", "--", "--bogus", "-x"});
  // Only modes.cleanUp is counted: "--bogus" and "-x" come after "--", so they are neither
  // reported as unknown nor stored.
  EXPECT_EQ(values.size(), 1u);
  EXPECT_TRUE(Accept({"--", "--app.logfile=x"}).empty());
}

// The texts are compared whole, so a change of wording, quoting or spelling in a message shows up
// here.
TEST(CommandLineTest, RejectsWithTheParserMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Parsing stops at the first problem, so "--bad" hides "--nope". A missing argument is reported
  // in the spelling typed (--APP.logfile), an invalid one in the declared spelling
  // (--crowdstrike.SearchBulkSize). A shorthand error names one byte: \xC3 is taken as a character
  // of its own and printed in UTF-8 as \xC3\x83. Stray arguments are counted from 1, and their
  // text is repeated only where a boolean word such as "false" follows a boolean option.
  const Case cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"--app.logfile"}, "flag needs an argument: --app.logfile"},
      {{"--version"}, "flag needs an argument: --version"},
      {{"--APP.logfile"}, "flag needs an argument: --APP.logfile"},
      {{"--crowdstrike.SearchBulkSize=abc"},
       R"(invalid argument "abc" for "--crowdstrike.SearchBulkSize" flag: )"
       R"(strconv.ParseInt: parsing "abc": invalid syntax)"},
      {{"--crowdstrike.searchbulksize", "10.0"},
       R"(invalid argument "10.0" for "--crowdstrike.SearchBulkSize" flag: )"
       R"(strconv.ParseInt: parsing "10.0": invalid syntax)"},
      {{"--crowdstrike.SearchBulkSize=99999999999999999999"},
       R"(invalid argument "99999999999999999999" for "--crowdstrike.SearchBulkSize" flag: )"
       R"(strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      {{"--modes.cleanUp=yes"},
       R"(invalid argument "yes" for "--modes.cleanUp" flag: )"
       R"(strconv.ParseBool: parsing "yes": invalid syntax)"},
      {{"--modes.cleanUp=a\tb"},
       R"(invalid argument "a\tb" for "--modes.cleanUp" flag: )"
       R"(strconv.ParseBool: parsing "a\tb": invalid syntax)"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vh"}, "unknown shorthand flag: 'v' in -vh"},
      {{"-config=a.ini"}, "unknown shorthand flag: 'c' in -config=a.ini"},
      {{"-=x"}, "unknown shorthand flag: '=' in -=x"},
      {{"-\xC3\xA9"}, "unknown shorthand flag: '\xC3\x83' in -\xC3\xA9"},
      {{"--app.logfile=ok", "--bad", "--nope"}, "unknown flag: --bad"},
      // A secret given with a malformed option is never echoed.
      {{"---crowdstrike.clientSecret=s3cr3t"}, "bad flag syntax: ---crowdstrike.clientSecret=***"},
      {{"-zorvik.apikey=s3cr3t"}, "unknown shorthand flag: 'z' in -zorvik.apikey=***"},
      // A stray argument stops the start: "--modes.cleanUp false" must not clean up.
      {{"--modes.cleanUp", "false"},
       R"(unexpected argument "false" after --modes.cleanUp: a boolean option takes its value )"
       R"(as --modes.cleanUp=false)"},
      {{"--app.logfile=x", "--modes.cleanUp", "FALSE"},
       R"(unexpected argument "FALSE" after --modes.cleanUp: a boolean option takes its value )"
       R"(as --modes.cleanUp=FALSE)"},
      {{"stray", "--version=true"},
       "unexpected argument 1 that is not an option: options are written --key=value"},
      {{"--version=true", "-"},
       "unexpected argument 2 that is not an option: options are written --key=value"},
      {{""}, "unexpected argument 1 that is not an option: options are written --key=value"},
      // The value of a secret cut off its option by a space is not echoed.
      {{"--crowdstrike.clientSecret=", "s3cr3t"},
       "unexpected argument 2 that is not an option: options are written --key=value"},
      {{"--modes.cleanUp", "s3cr3t"},
       "unexpected argument 2 that is not an option: options are written --key=value"},
  };
  for (const Case& c : cases) {
    // Calls the parser directly, since Accept would report the expected problem as a test failure.
    auto parsed = ParseCommandLine(TestOptions(), c.args);
    auto* problem = std::get_if<CommandLineProblem>(&parsed);
    // Stops the test if the arguments were accepted, because the checks below dereference the
    // pointer.
    ASSERT_NE(problem, nullptr) << c.message;
    // Help requests come back as the same type, so the flag has to tell a real mistake from a
    // question.
    EXPECT_FALSE(problem->help_requested);
    EXPECT_EQ(problem->message, c.message);
  }
}

// "--help" counts even with "=false", "-hx" is decided by its first letter, and a valid option
// ahead of "-h" does not hide the request.
TEST(CommandLineTest, RecognisesHelpRequests) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--help=false"}, {"-h"}, {"-hx"}, {"--app.logfile=x", "-h"}}) {
    auto parsed = ParseCommandLine(TestOptions(), args);
    auto* problem = std::get_if<CommandLineProblem>(&parsed);
    ASSERT_NE(problem, nullptr) << args[0];
    EXPECT_TRUE(problem->help_requested) << args[0];
  }
  // After "--" it is an ordinary argument.
  EXPECT_TRUE(Accept({"--", "--help"}).empty());
}

// Compares the complete listing, with its order, columns and defaults.
TEST(CommandLineTest, UsageListsEveryOptionSortedWithoutSecrets) {
  std::vector<OptionDeclaration> options = TestOptions();
  options[1].text_default = "built-in-key";  // even a declared default of a secret stays hidden
  // A boolean shows its default only when it is true, so modes.cleanUp has none in the listing.
  options.push_back({"modes.dumpAll", OptionKind::kBool, std::nullopt, 0, true, "dump"});
  // The line break checks that the second line of a description is indented to the description
  // column. The empty text default must not be printed.
  options.push_back({"app.multi", OptionKind::kText, "", 0, false, "first\nsecond"});
  // Sorting is by byte value, so "SearchBulkSize" precedes "clientSecret". The longest entry,
  // crowdstrike.clientSecret with its type, sets the column: 39 characters and three spaces put
  // each description at offset 42.
  const std::string expected =
      "Usage of /bin/zf:\n"
      "      --app.logfile string                specify file name (default \"zorvik.log\")\n"
      "      --app.multi string                  first\n"
      "                                          second\n"
      "      --config string                     configuration file (default \"./config.ini\")\n"
      "      --crowdstrike.SearchBulkSize int    bulk (default 1900)\n"
      "      --crowdstrike.clientSecret string   secret\n"
      "      --modes.cleanUp                     clean\n"
      "      --modes.dumpAll                     dump (default true)\n"
      "      --version string                    version\n"
      "      --zorvik.apiKey string              api key\n";
  EXPECT_EQ(UsageListing("/bin/zf", options), expected);
}

}  // namespace
}  // namespace zf::config
