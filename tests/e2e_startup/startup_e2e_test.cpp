// Black-box runs of the built program: start-up, version query, fatal checks, command-line
// rejection, log layout and retention. Each run gets its own working directory.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/subprocess.h"

namespace zf {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The tab after 1.30 is a real one, as standard output shows it. The log writes the same tab as a
// backslash and a t, so a check against log entries needs its own spelling of this text.
constexpr char kVersion[] = "version: 1.30\t scope:Zorvik feeder for Crowdstrike Falcon API v1";
constexpr char kBanner[] =
    "This application uploads the customer's Zorvik feed to its Crowdstrike Falcon tenant.";
// The two secrets are distinctive texts, so that one substring search over the output and the log
// shows whether either was printed.
constexpr char kApiKey[] = "zk-e2e-api-key-7d1f";
constexpr char kClientSecret[] = "cs-e2e-client-secret-93ab";

// A file that cannot be opened reads as an empty string, so a caller that must tell a missing file
// from an empty one checks for existence itself.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Line ends are dropped, and a closing line end adds no empty last line: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a log text without their time stamps.
std::vector<std::string> Entries(const std::string& text) {
  std::vector<std::string> entries;
  for (const auto& line : Lines(text)) {
    // Only the first tab ends the stamp, later ones belong to the entry:
    // "2099-01-01T00:00:00Z\tinfo\tfuture" becomes "info\tfuture". A line without a tab is kept
    // whole.
    auto tab = line.find('\t');
    entries.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
  }
  return entries;
}

// A loopback port that nothing listens on (bound once to learn a free number, then closed), so
// that every call a mode makes fails at once.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero here, which asks the kernel to choose a free one at bind; getsockname then
  // reads the choice back into the same struct.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The order matters: the short circuit keeps bind from running on a failed socket and
  // getsockname from running on an unbound one.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot pick a loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// GoogleTest builds a new fixture for each test, so directory and settings are not shared between
// tests. Several runs within one test do share them, and the log of the first is still there for
// the second unless the test removes it.
class StartupE2E : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Tests change this text before calling Run, which writes it out; a later change takes effect
  // only with the next Run.
  std::string ini;

  void SetUp() override {
    // Both services point at the same closed port, so a mode that needs either of them gets a
    // refused connection instead of reaching a real host.
    const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort());
    ini =
        "[app]\n"
        "loglevel = info\n"
        "[zorvik]\n"
        "apiKey = " +
        std::string(kApiKey) +
        "\n"
        "baseUrl = " +
        dead +
        "\n"
        "reportStatus = false\n"
        "[crowdstrike]\n"
        "clientID = e2e-client\n"
        "clientSecret = " +
        std::string(kClientSecret) +
        "\n"
        "baseUrl = " +
        dead +
        "\n"
        "workerThreads = 2\n";
  }

  testing::ProcessResult Run(std::vector<std::string> args,
                             std::map<std::string, std::string> env = {}, bool write_ini = true) {
    // The temporary stream replaces an earlier config.ini and is destroyed at the end of this
    // statement, so the text is flushed and closed before the program starts.
    if (write_ini) std::ofstream(dir.path() / "config.ini") << ini;
    testing::ProcessOptions opts;
    opts.args = std::move(args);
    opts.cwd = dir.str();
    opts.clean_env = true;
    opts.env = std::move(env);
    // emplace leaves an existing key alone, so a test that passes its own time scale keeps it.
    opts.env.emplace("ZF_TEST_TIME_SCALE", "0.001");
    opts.timeout = std::chrono::seconds(60);
    return testing::RunProcess(testing::FeederBinary(), opts);
  }

  // The file is read again at each call, so the result reflects the runs made so far.
  std::string Log() const { return ReadAll(dir.path() / "zorvik.log"); }
};

TEST_F(StartupE2E, VersionComesAfterTheWholeStartUp) {
  // The version request wins over a mode given with it: the run ends with 0, and the log must not
  // mention the mode.
  auto r = Run({"--version=true", "--modes.cleanUp"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The log copy on standard output comes first, the version text last, without a line end.
  EXPECT_THAT(r.out, StartsWith("loading configuration config.ini\n"));
  // The 2 comes from workerThreads in the fixture's settings. Matching both texts as one ending
  // also proves that nothing is printed between them.
  EXPECT_THAT(r.out, EndsWith(std::string("\tinfo\tusing 2 import threads\n") + kVersion));
  const auto entries = Entries(Log());
  EXPECT_THAT(entries, ::testing::Contains(std::string("info\t") + kBanner));
  // The entries may stand in any order and others may be present, so further start-up messages do
  // not break this check.
  EXPECT_THAT(entries, ::testing::IsSupersetOf({std::string("info\t") + kBanner,
                                                // The message's tab is written escaped.
                                                std::string("info\tversion: 1.30\\t scope:Zorvik "
                                                            "feeder for Crowdstrike Falcon API v1"),
                                                std::string("info\tusing 2 import threads")}));
  EXPECT_THAT(Log(), Not(HasSubstr("cleanUp mode")));
}

TEST_F(StartupE2E, VersionIsNotGivenWhenAStartUpCheckFails) {
  ini += "[indicators]\ndefaultAction = Detect\n";
  auto r = Run({"--version=true"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, Not(HasSubstr(kVersion)));
  // ElementsAre demands that the error be the only entry, so a failed check leaves neither banner
  // nor version in the log.
  EXPECT_THAT(Entries(Log()), ElementsAre("error\taction Detect unknown"));
  EXPECT_THAT(r.out, EndsWith("\terror\taction Detect unknown\n"));
}

TEST_F(StartupE2E, FatalChecksEndWithOne) {
  struct Case {
    std::string extra_ini;
    std::map<std::string, std::string> env;
    std::string message;
  };
  // The first case has a good and a bad name in one list: windows passes, and Linux is reported
  // without the blank before it. In the last case the environment's 0 must win over the file's 2,
  // or no error would come.
  const std::vector<Case> cases = {
      {"[indicators]\ndefaultPlatforms = windows, Linux\n", {}, "platform Linux unknown"},
      {"",
       {{"INDICATORS_DEFAULTMOBILEACTION", "prevent_no_ui"}},
       "mobile action prevent_no_ui unknown"},
      {"",
       {{"CROWDSTRIKE_WORKERTHREADS", "0"}},
       "config parameter `crowdstrike.workerThreads` must be at least 1, got 0"},
  };
  // Each case starts again from this copy; otherwise the bad platform list of the first case would
  // also fail the later ones.
  const std::string base = ini;
  for (const auto& c : cases) {
    ini = base + c.extra_ini;
    // Existing log lines survive a new run, so without this the entry of the previous case would
    // stand beside the expected one. On the first pass there is no file, and remove simply returns
    // false.
    std::filesystem::remove(dir.path() / "zorvik.log");
    auto r = Run({}, c.env);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_THAT(Entries(Log()), ElementsAre("error\t" + c.message));
  }
}

TEST_F(StartupE2E, MissingCredential) {
  // This replaces the whole text rather than adding to it, so that no API key is left from SetUp.
  ini = "[crowdstrike]\nclientID = x\nclientSecret = y\n";
  auto r = Run({"--app.logToConsole=false"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(Entries(Log()),
              ElementsAre("error\tconfig parameter `zorvik.apiKey` missing; this parameter is "
                          "required"));
  // With console logging off the error goes to the log file alone, while the loading line is still
  // printed.
  EXPECT_EQ(r.out, "loading configuration config.ini\n");
}

TEST_F(StartupE2E, MissingConfigurationFile) {
  auto r = Run({}, {}, /*write_ini=*/false);
  EXPECT_EQ(r.exit_code, 1);
  // This message comes with a different stamp, with slashes and a blank, and goes to standard
  // error. The group at the front makes the stamp start a line.
  EXPECT_TRUE(std::regex_search(
      r.err,
      std::regex("(^|\n)\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} failed to load config.ini: "
                 "Fatal error config file: ")))
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "zorvik.log"));
}

TEST_F(StartupE2E, RejectedCommandLineShowsUsageWithoutSecrets) {
  // The suffixes mark where a value came from, yet each value still contains its constant, so the
  // search below catches the secret from file, command line or environment.
  auto r = Run({"--crowdstrike.clientSecret=" + std::string(kClientSecret) + "-cli", "--nope"},
               {{"ZORVIK_APIKEY", std::string(kApiKey) + "-env"}});
  // A rejected command line ends with 2, a failed start-up check with 1.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.err, HasSubstr("unknown flag: --nope"));
  EXPECT_THAT(r.err, HasSubstr("Usage of "));
  // The usage text must name the secret options; only their values must stay out.
  EXPECT_THAT(r.err, AllOf(HasSubstr("app.logfile"), HasSubstr("modes.dumpAll"),
                           HasSubstr("crowdstrike.clientSecret"), HasSubstr("zorvik.apiKey")));
  EXPECT_THAT(r.out, HasSubstr("unknown flag: --nope"));
  EXPECT_THAT(r.out + r.err, AllOf(Not(HasSubstr(kApiKey)), Not(HasSubstr(kClientSecret))));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "zorvik.log"));

  // The bare flag is refused, although --version=true is accepted; asking for help ends with 2 as
  // well.
  EXPECT_EQ(Run({"--version"}).exit_code, 2);
  EXPECT_EQ(Run({"--help"}).exit_code, 2);
  EXPECT_EQ(Run({"-h"}).exit_code, 2);
}

TEST_F(StartupE2E, LogLineLayoutIsUtcOnEveryOutput) {
  auto before = std::chrono::system_clock::now();
  // In POSIX notation the sign is reversed, so this zone is five and a half hours ahead of UTC. A
  // stamp in local time would land 19800 seconds late and miss the window checked below.
  auto r = Run({"--version=true"}, {{"TZ", "IST-5:30"}});
  auto after = std::chrono::system_clock::now();
  ASSERT_EQ(r.exit_code, 0);
  const auto file_lines = Lines(Log());
  ASSERT_GE(file_lines.size(), 3u);
  const std::regex layout(
      "(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})Z\t(debug|info|warn|error)\t.*");
  for (const auto& line : file_lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
    using namespace std::chrono;
    // Wrapping the first number in year makes the slashes build a calendar date; between plain
    // integers they would divide.
    const sys_seconds stamp = sys_days(year(std::stoi(m[1])) / std::stoi(m[2]) / std::stoi(m[3])) +
                              hours(std::stoi(m[4])) + minutes(std::stoi(m[5])) +
                              seconds(std::stoi(m[6]));
    // Stamps hold whole seconds, so one written at 10.8 reads 10. The lower bound is therefore
    // rounded down, with one more second of slack.
    EXPECT_GE(stamp, floor<seconds>(before) - seconds(1)) << line;
    EXPECT_LE(stamp, ceil<seconds>(after)) << line;
  }
  // Standard output carries the same lines between the loading line and the version text.
  std::string console = r.out.substr(std::string("loading configuration config.ini\n").size());
  // Both ends are cut by length alone; the comparison that follows would fail if other text stood
  // there.
  console.resize(console.size() - std::string(kVersion).size());
  EXPECT_EQ(console, Log());
}

TEST_F(StartupE2E, StandardOutputThatIsAPipeIsFlushedWithoutAnError) {
  // Standard output is a pipe here, as under cron or systemd: nothing to commit, no error.
  auto r = Run({"--version=true"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_THAT(Log(), Not(HasSubstr("can not sync")));
  EXPECT_THAT(r.out, Not(HasSubstr("can not sync")));
  // Removing the first log makes the next check speak for the second run only.
  std::filesystem::remove(dir.path() / "zorvik.log");
  r = Run({"--version=true", "--app.logToConsole=false"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_THAT(Log(), Not(HasSubstr("can not sync")));
  EXPECT_EQ(r.out, std::string("loading configuration config.ini\n") + kVersion);
}

TEST_F(StartupE2E, RetentionDropsOnlyOldDatedLines) {
  // The seed covers each kind of line: dated and expired, undated, dated in the future, and one
  // with a tab but no date before it.
  std::ofstream(dir.path() / "zorvik.log") << "2001-01-01T00:00:00Z\tinfo\tvery old\n"
                                              "a continuation line of an old message\n"
                                              "2099-01-01T00:00:00Z\tinfo\tfuture\n"
                                              "not a date\twith a tab\n";
  auto r = Run({"--version=true", "--app.logRetentionDays=30", "--app.logToConsole=false"});
  ASSERT_EQ(r.exit_code, 0);
  const auto lines = Lines(Log());
  // Three of the four seeded lines remain, and a version run adds at least banner, version and
  // thread count: 3 + 3 = 6. The check also guards the indexing below.
  ASSERT_GE(lines.size(), 6u);
  // Lines are judged one by one: the continuation has no date and stays, even though the dated
  // line above it is dropped.
  EXPECT_EQ(lines[0], "a continuation line of an old message");
  EXPECT_EQ(lines[1], "2099-01-01T00:00:00Z\tinfo\tfuture");
  EXPECT_EQ(lines[2], "not a date\twith a tab");
  EXPECT_THAT(lines[3], EndsWith(std::string("\tinfo\t") + kBanner));
}

TEST_F(StartupE2E, UnopenableLogFileLogsToStdoutOnly) {
  auto r =
      Run({"--version=true", "--app.logfile=no-such-dir/zorvik.log", "--app.logToConsole=false"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.err, HasSubstr("error creating/opening logfile: open no-such-dir/zorvik.log: no "
                               "such file or directory; application will exclusivlely log to "
                               "console\n"));
  // Console logging was switched off, but with no log file the entries must go to standard output
  // after all.
  EXPECT_THAT(r.out, HasSubstr(std::string("\tinfo\t") + kBanner + "\n"));
  EXPECT_THAT(r.out, EndsWith(kVersion));
}

TEST_F(StartupE2E, FailedMaintenanceModesEndWithOneAndNeverShowSecrets) {
  ini += "[app]\nloglevel = debug\n";
  auto r = Run({"--modes.matchCountOnly"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const auto entries = Entries(Log());
  auto mode = std::find(entries.begin(), entries.end(), "info\trunning in matchCount mode");
  ASSERT_NE(mode, entries.end());
  // The search starts at the mode's own entry, so an error logged before the mode began would not
  // count.
  EXPECT_TRUE(std::any_of(mode, entries.end(),
                          [](const std::string& e) { return e.starts_with("error\t"); }));
  // A failed count still ends with its statistics line, whereas the failed clean-up below ends
  // with an error entry.
  EXPECT_THAT(entries.back(), StartsWith("info\tstats\t{\"metrics\": \""));
  EXPECT_THAT(r.out + r.err + Log(), AllOf(Not(HasSubstr(kApiKey)), Not(HasSubstr(kClientSecret))));

  std::filesystem::remove(dir.path() / "zorvik.log");
  r = Run({"--modes.cleanUp"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(Entries(Log()), ::testing::Contains("info\trunning in cleanUp mode"));
  EXPECT_THAT(Entries(Log()).back(), StartsWith("error\t"));
  EXPECT_THAT(r.out + r.err + Log(), AllOf(Not(HasSubstr(kApiKey)), Not(HasSubstr(kClientSecret))));
}

}  // namespace
}  // namespace zf
