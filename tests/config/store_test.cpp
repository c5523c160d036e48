/*
 * Drives a Store through a fake process that supplies the files, variables and arguments and
 * captures both output streams. The tests share one order: prepare the process, make the store,
 * declare the options, call LoadINI, then read values through the typed getters. LoadINI handles
 * the command line first and may ask for an exit there; otherwise it looks for the file and
 * reports the result as a Status. A getter then takes the first layer that has the key: command
 * line, environment, file, declared default.
 */
#include "config/store.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "config_fixture.h"

namespace zf::config {
namespace {

using testing::FakeProcess;

// Must run before LoadINI, since options declared later do not take part. The mix is deliberate:
// std::nullopt means no default, so an unset key is reported as not found, while the empty default
// of `version` is a value like any other.
void DeclareSample(Store& store) {
  store.DeclareText("app.logfile", "zorvik.log", "specify file name for logging errors");
  store.DeclareText("zorvik.apiKey", std::nullopt, "api key", Sensitivity::kSecret);
  store.DeclareText("zorvik.baseUrl", "https://default", "base url");
  store.DeclareInt("zorvik.connectionTimeout", 600, "timeout");
  store.DeclareText("crowdstrike.clientSecret", std::nullopt, "secret", Sensitivity::kSecret);
  store.DeclareInt("crowdstrike.SearchBulkSize", 1900, "bulk");
  store.DeclareBool("modes.cleanUp", false, "clean");
  store.DeclareText("version", "", "shows current application version");
}

// For tests that expect the command line to be accepted. ADD_FAILURE is used because a fatal
// assertion cannot stand in a function that returns a value; the test is marked as failed and goes
// on with the returned Status.
Status LoadOk(Store& store) {
  auto loaded = store.LoadINI();
  if (std::holds_alternative<ExitRequest>(loaded)) {
    ADD_FAILURE() << "unexpected exit request";
    return {};
  }
  return std::get<Status>(loaded);
}

// True when `line` opens with "YYYY/MM/DD HH:MM:SS INFO ".
bool HasInfoStamp(std::string_view line) {
  // A "0" in the shape stands for any digit; the other characters must match exactly.
  constexpr std::string_view kShape = "0000/00/00 00:00:00 INFO ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit_expected = kShape[i] == '0';
    // The cast is needed because std::isdigit is undefined for negative values, which a plain char
    // may hold.
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (digit_expected ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

// The progress lines with their local time stamps checked and removed.
std::vector<std::string> ProgressMessages(const std::string& err) {
  std::vector<std::string> messages;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (HasInfoStamp(line)) {
      // 25 is the length of the stamp that HasInfoStamp checks: 10 for the date, 8 for the time, 4
      // for INFO and 3 spaces.
      messages.push_back(line.substr(25));
    } else {
      // The prefix keeps a line without a stamp in the result, so that it breaks the comparison
      // instead of disappearing.
      messages.push_back("UNSTAMPED: " + line);
    }
  }
  return messages;
}

std::string ReplaceAll(std::string text, std::string_view from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not replaced again. `from` must not be empty, as an empty string is found at every position.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(StoreLoadTest, ReadsConfigIniFromTheWorkingDirectory) {
  FakeProcess process;
  process.WriteFile("config.ini", "[app]\nlogfile = from-file.log\n");
  Store store(process.Make({}));
  DeclareSample(store);

  ASSERT_TRUE(LoadOk(store));
  EXPECT_TRUE(store.IsSet());
  EXPECT_EQ(process.out, "loading configuration config.ini\n");
  EXPECT_EQ(store.GetString("app.logfile").value(), "from-file.log");
  const std::string root = process.root();
  // Two paths are tried, the working directory itself and "./", the directory part of the default
  // "./config.ini". Both resolve to the root, which is listed once in the final search.
  EXPECT_EQ(ProgressMessages(process.err), (std::vector<std::string>{
                                               "trying to resolve absolute path path=.",
                                               "adding path to search paths path=" + root,
                                               "trying to resolve absolute path path=./",
                                               "adding path to search paths path=" + root,
                                               "attempting to read in config file",
                                               "searching for config in paths paths=[" + root + "]",
                                           }));
}

TEST(StoreLoadTest, LayersTakeCommandLineThenEnvironmentThenFileThenDefault) {
  struct Case {
    std::string name;
    bool on_command_line;
    std::optional<std::string> env;
    bool in_file;
    std::string expected;
  };
  const Case cases[] = {
      {"all layers", true, "E", true, "C"},
      {"environment over file", false, "E", true, "E"},
      {"environment over default", false, "E", false, "E"},
      {"file over default", false, std::nullopt, true, "F"},
      {"default", false, std::nullopt, false, "https://default"},
      {"empty variable is unset", false, "", true, "F"},
      {"empty variable leaves default", false, "", false, "https://default"},
  };
  for (const Case& c : cases) {
    FakeProcess process;
    // The file is written in every case, because a missing one would fail the load before any
    // layer could be compared. It spells the key baseURL while the option is declared as baseUrl,
    // so the match has to ignore case.
    process.WriteFile("config.ini",
                      c.in_file ? "[zorvik]\nbaseURL = F\n" : "[zorvik]\nother = 1\n");
    // The variable's name is the key in upper case with the dot turned into an underscore.
    if (c.env) process.vars["ZORVIK_BASEURL"] = *c.env;
    std::vector<std::string> args;
    // Without this argument the command line layer has nothing to offer, although the option is
    // declared: a default does not count as given.
    if (c.on_command_line) args.push_back("--zorvik.baseUrl=C");
    Store store(process.Make(args));
    DeclareSample(store);
    ASSERT_TRUE(LoadOk(store)) << c.name;
    EXPECT_EQ(store.GetString("zorvik.baseUrl").value(), c.expected) << c.name;
    EXPECT_EQ(store.GetString("ZORVIK.BASEURL").value(), c.expected) << c.name;
  }
}

TEST(StoreLoadTest, ReportsAbsentKeys) {
  FakeProcess process;
  process.WriteFile("config.ini", "zorvik.apiKey = before-any-section\nversion = true\n[app]\n");
  Store store(process.Make({}));
  DeclareSample(store);
  ASSERT_TRUE(LoadOk(store));

  // The file does contain this key, but before any section. With no default to fall back on, it is
  // reported as absent.
  EXPECT_EQ(store.GetString("zorvik.apiKey").error().message(),
            "config parameter zorvik.apiKey not found");
  EXPECT_EQ(store.GetBool("no.such").error().message(), "config parameter no.such not found");
  // The message repeats the key as the caller spelled it, although lookups ignore case.
  EXPECT_EQ(store.GetInt("No.Such").error().message(), "config parameter No.Such not found");
  EXPECT_EQ(store.GetDuration("x").error().message(), "config parameter x not found");
  // A key before the first section is not reachable; the declared default answers instead.
  EXPECT_EQ(store.GetString("version").value(), "");
}

TEST(StoreLoadTest, FindsCredentialsInEnvironmentAndEmptyFileValues) {
  FakeProcess process;
  process.WriteFile("config.ini", "[crowdstrike]\nclientSecret =\n");
  process.vars["ZORVIK_APIKEY"] = "key-from-env";
  Store store(process.Make({}));
  DeclareSample(store);
  ASSERT_TRUE(LoadOk(store));
  EXPECT_EQ(store.GetString("zorvik.apiKey").value(), "key-from-env");
  // An empty value in the file counts as set, unlike an empty environment variable, which is
  // passed over.
  EXPECT_EQ(store.GetString("crowdstrike.clientSecret").value(), "");
  // Undeclared keys are still read from the environment and the file.
  process.vars["EXTRA_KEY"] = "x";
  // The variable was set after the load and is still found, so the environment is consulted at the
  // time of the read.
  EXPECT_EQ(store.GetString("extra.key").value(), "x");
}

TEST(StoreLoadTest, ConvertsValuesByTheirLayer) {
  FakeProcess process;
  // File values stay text until a getter converts them, so the same entry can be read in several
  // ways. The values below cover a leading zero, a hex prefix, a decimal fraction, a unit suffix
  // and words.
  process.WriteFile("config.ini",
                    "[crowdstrike]\nSearchBulkSize = 014\n[zorvik]\nconnectionTimeout = 10m\n"
                    "[t]\nhex = 0x10\nyes = yes\nupper = TRUE\nfraction = 7.00\n");
  Store store(process.Make({"--modes.cleanUp"}));
  DeclareSample(store);
  ASSERT_TRUE(LoadOk(store));

  // A leading zero means octal: 014 is 1*8 + 4 = 12. GetString below still returns the text as
  // written.
  EXPECT_EQ(store.GetInt("crowdstrike.SearchBulkSize").value(), 12);
  EXPECT_EQ(store.GetString("crowdstrike.SearchBulkSize").value(), "014");
  EXPECT_EQ(store.GetInt("t.hex").value(), 16);
  EXPECT_EQ(store.GetInt("t.fraction").value(), 7);
  // Text that does not convert gives 0 or false, not an error; "yes" is not among the accepted
  // words for true.
  EXPECT_EQ(store.GetInt("t.yes").value(), 0);
  EXPECT_FALSE(store.GetBool("t.yes").value());
  EXPECT_TRUE(store.GetBool("t.upper").value());
  // Durations are counted in nanoseconds: 10 minutes are 600 seconds, times 1,000,000,000.
  EXPECT_EQ(store.GetDuration("zorvik.connectionTimeout").value(), 600'000'000'000);
  EXPECT_EQ(store.GetDuration("t.hex").value(), 0);  // "0x10" is no duration

  // Typed values from the command line and the declared defaults.
  EXPECT_TRUE(store.GetBool("modes.cleanUp").value());
  // The flag was stored as a boolean, so its text and number are derived from true.
  EXPECT_EQ(store.GetString("modes.cleanUp").value(), "true");
  EXPECT_EQ(store.GetInt("modes.cleanUp").value(), 1);
  EXPECT_EQ(store.GetString("app.logfile").value(), "zorvik.log");
}

TEST(StoreLoadTest, WholeNumberOptionsReadAsBooleanAndDuration) {
  FakeProcess process;
  process.WriteFile("config.ini", "[app]\n");
  // Values from the command line are converted while it is parsed. 0x20 is stored as the number 32
  // and reads back as "32", whereas a file value would keep its spelling.
  Store store(process.Make({"--zorvik.connectionTimeout=0x20", "--crowdstrike.SearchBulkSize=0"}));
  DeclareSample(store);
  ASSERT_TRUE(LoadOk(store));
  // A whole number without a unit is taken as nanoseconds, so this is 32 ns and not 32 seconds.
  EXPECT_EQ(store.GetDuration("zorvik.connectionTimeout").value(), 32);
  EXPECT_EQ(store.GetString("zorvik.connectionTimeout").value(), "32");
  // Any number other than zero reads as true; the option set to 0 gives the opposite case below.
  EXPECT_TRUE(store.GetBool("zorvik.connectionTimeout").value());
  EXPECT_FALSE(store.GetBool("crowdstrike.SearchBulkSize").value());
  EXPECT_EQ(store.GetInt("crowdstrike.SearchBulkSize").value(), 0);
}

TEST(StoreLoadTest, EnvironmentIsNotConsultedForTheFileName) {
  FakeProcess process;
  process.WriteFile("config.ini", "[app]\nlogfile = here.log\n");
  process.WriteFile("elsewhere/other.ini", "[app]\nlogfile = elsewhere.log\n");
  // CONFIG is the name the usual rule would derive for `config`. It points at a valid file, so
  // consulting it would yield elsewhere.log instead of a mere load error.
  process.vars["CONFIG"] = process.root() + "/elsewhere/other.ini";
  Store store(process.Make({}));
  DeclareSample(store);
  ASSERT_TRUE(LoadOk(store));
  EXPECT_EQ(store.GetString("app.logfile").value(), "here.log");
}

TEST(StoreLoadTest, AGivenConfigIsSearchedInItsOwnDirectoryFirst) {
  FakeProcess process;
  const std::string root = process.root();
  // "C:" is an ordinary directory name below the root here, since a drive letter has no special
  // meaning in this test.
  process.WriteFile("C:/etc/app/settings.ini", "[app]\nlogfile = in-dir.log\n");
  {
    // Each block makes its own store, because a store that has loaded once does not read again.
    Store store(process.Make({"--config=C:/etc/app/settings.ini"}));
    DeclareSample(store);
    ASSERT_TRUE(LoadOk(store));
    EXPECT_EQ(process.out, "loading configuration settings.ini\n");
    EXPECT_EQ(store.GetString("app.logfile").value(), "in-dir.log");
    EXPECT_EQ(store.ConfigFilePath(), root + "/C:/etc/app/settings.ini");
    // For a given file its own directory comes before the working directory. The list is quoted in
    // the last line because two entries are separated by a space; a single path without spaces
    // stays bare.
    EXPECT_EQ(ProgressMessages(process.err),
              (std::vector<std::string>{
                  "trying to resolve absolute path path=C:/etc/app/",
                  "adding path to search paths path=" + root + "/C:/etc/app",
                  "trying to resolve absolute path path=.",
                  "adding path to search paths path=" + root,
                  "attempting to read in config file",
                  "searching for config in paths paths=\"[" + root + "/C:/etc/app " + root + "]\"",
              }));
  }
  // A file of the same name in the working directory cannot take the named file's place.
  process.WriteFile("settings.ini", "[app]\nlogfile = in-cwd.log\n");
  {
    // The value is passed as a separate argument this time, and must act like the form with "=".
    Store store(process.Make({"--config", "C:/etc/app/settings.ini"}));
    DeclareSample(store);
    ASSERT_TRUE(LoadOk(store));
    EXPECT_EQ(store.GetString("app.logfile").value(), "in-dir.log");
    EXPECT_TRUE(store.ConfigGiven());
  }
  // Without the file in its directory, the working directory is still searched.
  std::filesystem::remove(root + "/C:/etc/app/settings.ini");
  {
    Store store(process.Make({"--config", "C:/etc/app/settings.ini"}));
    DeclareSample(store);
    ASSERT_TRUE(LoadOk(store));
    EXPECT_EQ(store.GetString("app.logfile").value(), "in-cwd.log");
    // The path reported is that of the file actually read, not the one named on the command line.
    EXPECT_EQ(store.ConfigFilePath(), root + "/settings.ini");
  }
}

TEST(StoreLoadTest, BackslashesDoNotSeparateDirectories) {
  FakeProcess process;
  const std::string root = process.root();
  process.WriteFile("C:/etc/app/settings.ini", "[app]\nlogfile = in-dir.log\n");
  {
    // Without a "/" the whole text is the file name and the directory part is empty, so only the
    // working directory is searched, and the file below C:/etc/app is not found.
    Store store(process.Make({"--config=C:\\etc\\app\\settings.ini"}));
    DeclareSample(store);
    const Status status = LoadOk(store);
    ASSERT_FALSE(status);
    // The error quotes the name and so doubles its backslashes, while the loading line below
    // prints it raw.
    EXPECT_EQ(status.error().message(),
              "Fatal error config file: Config File \"C:\\\\etc\\\\app\\\\settings.ini\" Not "
              "Found in \"[" +
                  root + "]\" \n");
    EXPECT_EQ(process.out, "loading configuration C:\\etc\\app\\settings.ini\n");
    EXPECT_FALSE(store.IsSet());
  }
  // This creates one file in the root whose name contains the backslashes, which needs a file
  // system that allows them in names.
  process.WriteFile("C:\\etc\\app\\settings.ini", "[app]\nlogfile = odd-name.log\n");
  {
    Store store(process.Make({"--config=C:\\etc\\app\\settings.ini"}));
    DeclareSample(store);
    ASSERT_TRUE(LoadOk(store));
    EXPECT_EQ(store.GetString("app.logfile").value(), "odd-name.log");
  }
}

TEST(StoreLoadTest, ReportsLoadFailures) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string file;  // written as config.ini when not empty
    std::string message;
    bool loading_line;
  };
  // An explicitly empty --config is an error of its own and does not fall back to the default
  // name. It fails before the loading line is written, while the other cases fail after it. ROOT
  // stands for the temporary directory, whose path is not known until the process exists.
  const Case cases[] = {
      {"empty --config", {"--config="}, "", "config not set in env", false},
      {"missing file",
       {"--config=sub/x.ini"},
       "",
       "Fatal error config file: Config File \"x.ini\" Not Found in \"[ROOT/sub ROOT]\" \n",
       true},
      {"missing default file",
       {},
       "",
       "Fatal error config file: Config File \"config.ini\" Not Found in \"[ROOT]\" \n",
       true},
      {"bad line",
       {},
       "[app]\nlogfile x.log\n",
       "Fatal error config file: While parsing config: key-value delimiter not found on line 2 "
       "\n",
       true},
  };
  for (const Case& c : cases) {
    FakeProcess process;
    if (!c.file.empty()) process.WriteFile("config.ini", c.file);
    Store store(process.Make(c.args));
    DeclareSample(store);
    const Status status = LoadOk(store);
    ASSERT_FALSE(status) << c.name;
    // The root can only be filled in here, as each case gets a fresh process with its own
    // directory.
    const std::string expected = ReplaceAll(c.message, "ROOT", process.root());
    EXPECT_EQ(status.error().message(), expected) << c.name;
    EXPECT_EQ(!process.out.empty(), c.loading_line) << c.name;
    // A failed load leaves the store unset, whichever step failed.
    EXPECT_FALSE(store.IsSet());
  }
}

TEST(StoreLoadTest, ExpandsHomeAndVariablesInTheConfigDirectory) {
  FakeProcess process;
  process.WriteFile("home/app/x.ini", "[app]\nlogfile = home.log\n");
  process.WriteFile("conf dir/y.ini", "[app]\nlogfile = var.log\n");
  process.vars["HOME"] = process.root() + "/home";
  process.vars["CONFDIR"] = process.root() + "/conf dir";
  {
    // The "$" reaches the store unexpanded, as no shell is involved, so the store itself has to
    // replace the variable.
    Store store(process.Make({"--config=$HOME/app/x.ini"}));
    DeclareSample(store);
    ASSERT_TRUE(LoadOk(store));
    EXPECT_EQ(store.GetString("app.logfile").value(), "home.log");
  }
  {
    // The process is shared with the block above. Clearing its captured errors makes the search
    // below see only the lines of the second store.
    process.err.clear();
    Store store(process.Make({"--config=${CONFDIR}/y.ini"}));
    DeclareSample(store);
    ASSERT_TRUE(LoadOk(store));
    EXPECT_EQ(store.GetString("app.logfile").value(), "var.log");
    // A path with a space is quoted in the progress line.
    EXPECT_NE(process.err.find("path=\"" + process.root() + "/conf dir\""), std::string::npos);
  }
}

TEST(StoreLoadTest, SkipsDirectoriesAndSearchesDirectoryOnlyConfig) {
  FakeProcess process;
  // Writing a file below config.ini makes config.ini itself a directory in the root, which must
  // not be taken for the configuration file.
  process.WriteFile("config.ini/placeholder", "");
  process.WriteFile("sub/config.ini", "[app]\nlogfile = sub.log\n");
  // "sub/" has a directory part but no file part; finding sub/config.ini shows that the default
  // file name takes its place.
  Store store(process.Make({"--config=sub/"}));
  DeclareSample(store);
  ASSERT_TRUE(LoadOk(store));
  EXPECT_EQ(store.GetString("app.logfile").value(), "sub.log");
}

TEST(StoreLoadTest, SecondLoadDoesNothing) {
  FakeProcess process;
  const std::string path = process.WriteFile("config.ini", "[app]\nlogfile = first.log\n");
  Store store(process.Make({}));
  DeclareSample(store);
  ASSERT_TRUE(LoadOk(store));
  // Copies of both streams, so that output added by the second load shows up as a difference.
  const std::string out = process.out;
  const std::string err = process.err;

  // The new content makes a second read visible: the getter would return second.log. The repeated
  // call must succeed while leaving the first values in place.
  process.WriteFile("config.ini", "[app]\nlogfile = second.log\n");
  ASSERT_TRUE(LoadOk(store));
  EXPECT_EQ(process.out, out);
  EXPECT_EQ(process.err, err);
  EXPECT_EQ(store.GetString("app.logfile").value(), "first.log");
}

TEST(StoreLoadTest, OnlyOptionsDeclaredBeforeLoadTakePart) {
  FakeProcess process;
  process.WriteFile("config.ini", "[late]\nin_file = f\n");
  Store store(process.Make({}));
  DeclareSample(store);
  ASSERT_TRUE(LoadOk(store));
  // Neither default may take effect after the load. The first key is then absent altogether, while
  // the second is still found in the file, as any undeclared key there would be.
  store.DeclareText("late.option", "d", "declared too late");
  store.DeclareText("late.in_file", "d", "declared too late");
  EXPECT_FALSE(store.GetString("late.option").has_value());
  EXPECT_EQ(store.GetString("late.in_file").value(), "f");
  // DeclareSample does not declare `config`, yet it has a default: the store provides this option
  // itself.
  EXPECT_EQ(store.GetString("config").value(), "./config.ini");
}

TEST(StoreCommandLineTest, RejectedCommandLineAsksForExitTwo) {
  FakeProcess process;
  process.WriteFile("config.ini", "[app]\n");
  // The secret comes first and is valid, so it has been accepted by the time the second argument
  // fails. The usage text printed afterwards must still not contain it.
  Store store(
      process.Make({"--crowdstrike.clientSecret=s3cr3t", "--crowdstrike.SearchBulkSize", "many"}));
  DeclareSample(store);
  auto loaded = store.LoadINI();
  ASSERT_TRUE(std::holds_alternative<ExitRequest>(loaded));
  EXPECT_EQ(std::get<ExitRequest>(loaded).code, 2);

  const std::string message =
      "invalid argument \"many\" for \"--crowdstrike.SearchBulkSize\" flag: strconv.ParseInt: "
      "parsing \"many\": invalid syntax";
  // The message goes to both streams, but the usage text follows only on standard error.
  EXPECT_EQ(process.out, message + "\n");
  const std::string usage_start = message + "\nUsage of /opt/zorvik/zorvik-feeder:\n";
  ASSERT_TRUE(process.err.starts_with(usage_start)) << process.err;
  EXPECT_NE(process.err.find("      --config string"), std::string::npos);
  EXPECT_NE(process.err.find("(default \"./config.ini\")"), std::string::npos);
  EXPECT_NE(process.err.find("--crowdstrike.SearchBulkSize int"), std::string::npos);
  // The usage shows the declared default, not the rejected value.
  EXPECT_NE(process.err.find("(default 1900)"), std::string::npos);
  EXPECT_EQ(process.err.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(process.err.find("INFO"), std::string::npos);  // no file step started
  EXPECT_FALSE(store.IsSet());
}

TEST(StoreCommandLineTest, HelpWritesUsageAndNotice) {
  // No configuration file is written, so a store that went on to the file step would report a
  // failed load instead of an exit request.
  for (const char* flag : {"--help", "-h"}) {
    FakeProcess process;
    Store store(process.Make({flag}));
    DeclareSample(store);
    auto loaded = store.LoadINI();
    ASSERT_TRUE(std::holds_alternative<ExitRequest>(loaded)) << flag;
    // Asking for help ends with the same code as a rejected command line.
    EXPECT_EQ(std::get<ExitRequest>(loaded).code, 2);
    // Here standard error begins with the usage itself; the notice does not precede it, unlike the
    // message for a rejected argument.
    EXPECT_TRUE(process.err.starts_with("Usage of /opt/zorvik/zorvik-feeder:\n")) << flag;
    EXPECT_EQ(process.out, "help requested\n");
  }
}

}  // namespace
}  // namespace zf::config
