// The built program against a feed server in an attacker's hands and against careless
// settings: the server's file name never reaches the program's own files, foreign sources are
// never written, and a second run, a stray argument or a secret on the command line are caught.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_run/run_fixture.h"
#include "support/gzip_bomb.h"

namespace zf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Adds a directory listing to the RunE2E fixture. The tests here change ini, env, args and the two
// simulators, start the built program with Run, then judge it by its exit code, its output, the
// files left behind and the requests the simulators recorded.
class HostileServerE2E : public RunE2E {
 protected:
  // The files of the working directory and their contents.
  std::map<std::string, std::string> Snapshot() const {
    // Maps each file name to its content. A symbolic link is recorded as "-> target" and not read,
    // so it can't be mistaken for a regular file that holds the target's text. The listing is not
    // recursive.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
      files[entry.path().filename().string()] =
          entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                             : ReadAll(entry.path());
    }
    return files;
  }
};

TEST_F(HostileServerE2E, TheFileUriNeverNamesAFileOfTheProgram) {
  // The victim lies beside the working directory, so a write to it means the program left its own
  // directory. The directory's own name is part of the file name, which keeps tests with different
  // directories apart.
  const std::filesystem::path outside =
      work.path().parent_path() / (work.path().filename().string() + "-victim.txt");
  struct Case {
    std::string name;
    std::string uri;
    std::string msg;  // empty: the run succeeds
  };
  // The first four names are plain and must be accepted. The program puts "zorvik-feed-" in front
  // of the server's name, so "config.ini" is saved as "zorvik-feed-config.ini" and doesn't meet
  // the real file. The last three must be refused before anything is imported.
  const std::vector<Case> cases = {
      {"the configuration file", "config.ini", ""},
      {"the log file", "zorvik.log", ""},
      {"the lock file", "zorvik-feeder.lock", ""},
      {"a planted link", "planted.json", ""},
      {"10,000 characters", std::string(10000, 'a'),
       "IMPORT ABORTED; file uri by Zorvik is not a plain file name"},
      {"not ASCII",
       "f\xC3\xA9"
       "ed.json",
       "IMPORT ABORTED; file uri by Zorvik is not a plain file name"},
      {"a path", "../escape.json", "IMPORT ABORTED; file uri by Zorvik is not a plain file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zorvik.Reset();
    falcon.Reset();
    // Opening the stream truncates the file, so each case starts from the same content and a
    // change is blamed on the right case.
    std::ofstream(outside) << "victim";
    std::filesystem::remove(Path("planted.json"));
    // The link sits at the prefixed name, where the "planted.json" case saves its feed. A write
    // that followed the link would replace the word "victim" outside.
    std::filesystem::create_symlink(outside, Path("zorvik-feed-planted.json"));
    zorvik.SetFeedContent(FeedLine("domain", "a.example"));
    // The fault acts on the HEAD lookup, from which the program learns the file name; c.uri takes
    // the place of the simulator's own name.
    zorvik.AddFault({.endpoint = "head", .file_uris = {c.uri}});
    WriteConfigIni(Path("config.ini"), ini);
    const std::string config_before = ReadAll(Path("config.ini"));
    auto run = Run(std::chrono::seconds(60));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(ReadAll(Path("config.ini")), config_before);
    EXPECT_EQ(ReadAll(outside), "victim");
    // A feed saved over "zorvik.log" would put its JSON lines into the text read back as the log.
    EXPECT_THAT(run.log, Not(HasSubstr("{\"type\"")));
    const std::string msg = Report()["msg"];
    if (c.msg.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.log;
      EXPECT_EQ(msg, "IMPORT SUCCESSFUL");
      // The report carries the name as the server gave it, without the local prefix.
      EXPECT_EQ(Report()["lastDownloadID"], c.uri);
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(msg, c.msg);
      // A refused name ends the run before the tenant gets any request, so no half import is
      // possible.
      EXPECT_TRUE(falcon.RequestLog().empty());
    }
    for (const auto& [name, content] : Snapshot()) {
      // Temporary download files must be gone after success and failure alike. The match is on the
      // start of the name, so whatever follows ".tmp" doesn't matter: for "config.ini" it catches
      // each name that begins with "zorvik-feed-config.ini.tmp".
      EXPECT_THAT(name, Not(StartsWith("zorvik-feed-" + c.uri.substr(0, 20) + ".tmp")));
    }
    // create_symlink fails when the name is taken, so the link has to go before the next case.
    // Where the program has already removed it, remove just returns false.
    std::filesystem::remove(Path("zorvik-feed-planted.json"));
    std::filesystem::remove(Path("zorvik.log"));
  }
  // The victim is not inside the temporary working directory and has to be deleted by hand.
  std::filesystem::remove(outside);
}

TEST_F(HostileServerE2E, FeedLinesWithForeignOrMissingSourcesAreWrittenWithTheTag) {
  std::string feed = FeedLine("domain", "own.example");
  // Both extra lines start as valid ones and differ in the source field alone, so nothing else can
  // explain how they are treated: one names a stranger, the other has no source at all.
  json foreign = json::parse(FeedLine("domain", "foreign.example"));
  foreign["source"] = "SomeoneElse";
  json none = json::parse(FeedLine("domain", "none.example"));
  none.erase("source");
  feed += foreign.dump() + "\n" + none.dump() + "\n";
  zorvik.SetFeedContent(feed);
  auto run = Run(std::chrono::seconds(60));
  ASSERT_EQ(run.exit_code, 0) << run.log;
  // Lines with a wrong or missing source are imported, not dropped: three lines in, three
  // indicators out.
  ASSERT_EQ(falcon.Tenant().size(), 3u);
  for (const auto& ioc : falcon.Tenant()) {
    EXPECT_EQ(ioc["source"], "Zorvik_CSFALCONAPIV1") << ioc.dump();
  }
  // Two of the three lines lack the right source, yet one warning is expected: replacing a foreign
  // name is worth telling.
  EXPECT_EQ(std::count_if(run.entries.begin(), run.entries.end(),
                          [](const std::string& e) {
                            return e.starts_with("warn\t") &&
                                   e.find("named another source") != std::string::npos;
                          }),
            1);
}

TEST_F(HostileServerE2E, ASecondRunOnTheSameDirectoryStopsAtOnce) {
  zorvik.SetFeedContent(FeedLine("domain", "a.example"));
  // The first run, as far as the lock goes: an advisory lock on the lock file.
  const int held = ::open(Path("zorvik-feeder.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  // An flock lock belongs to this open of the file, so the program, which opens the file itself,
  // is kept out. LOCK_NB makes the call fail at once instead of waiting if the lock is already
  // taken.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // The descriptor stays open for the whole run, because closing it gives the lock up.
  auto run = Run(std::chrono::seconds(30));
  ::close(held);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("zorvik-feeder.lock: held by another process"));
  // The lock comes before the feed lookup, so a second run costs the server nothing. Its message
  // goes to standard error, since the log is left to the run that holds the lock.
  EXPECT_TRUE(zorvik.RequestsTo("HEAD", "/feeds/download/full").empty());
  EXPECT_EQ(run.log, "") << "the log is not touched";
}

TEST_F(HostileServerE2E, CarelessSettingsAreCaughtAtStartUp) {
  zorvik.SetFeedContent(FeedLine("domain", "a.example"));
  const std::string secret = falcon.options().client_secret;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Section, then key, then value; laid over the fixture's settings and not a replacement for
    // them.
    std::map<std::string, std::map<std::string, std::string>> ini_changes;
    int exit_code;
    std::string where;  // "out", "err" or "log"
    std::string text;
  };
  // A misused option ends with 2 and a bad setting with 1. Typos in names and a secret among the
  // arguments only bring a warning, so those cases add --version=true to end with 0 without an
  // import. The key is reported in lower case: "basUrl" shows up as "basurl".
  const std::vector<Case> cases = {
      {"a stray value after a boolean",
       {"--modes.cleanUp", "false"},
       {},
       2,
       "err",
       "a boolean option takes its value as --modes.cleanUp=false"},
      {"a severity typo",
       {},
       {{"indicators", {{"maxSeverity", "hihg"}}}},
       1,
       "log",
       "error\tconfig parameter `indicators.maxSeverity` must be one of informational, low, "
       "medium, high, critical (in any case), got hihg"},
      {"plain http to another host",
       {},
       {{"zorvik", {{"baseUrl", "http://example.com"}}}},
       1,
       "log",
       "error\tconfig parameter `zorvik.baseUrl` must use https"},
      {"a key typo",
       {"--version=true"},
       {{"zorvik", {{"basUrl", "https://x.example"}}}},
       0,
       "log",
       "warn\tconfig.ini: unknown key `zorvik.basurl` is ignored; did you mean `zorvik.baseUrl`?"},
      {"a section typo",
       {"--version=true"},
       {{"zorvick", {{"apiKey", "k"}}}},
       0,
       "log",
       "warn\tconfig.ini: unknown section [zorvick] is ignored; did you mean [zorvik]?"},
      {"a secret on the command line",
       {"--version=true", "--crowdstrike.clientSecret=" + secret},
       {},
       0,
       "log",
       "warn\t`crowdstrike.clientSecret` was given on the command line, where other users of "
       "this machine can read it; set the environment variable CROWDSTRIKE_CLIENTSECRET "
       "instead"},
  };
  const auto base_ini = ini;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's changes are undone first; a wrong baseUrl left behind would make the
    // later cases fail for another reason.
    ini = base_ini;
    for (const auto& [section, keys] : c.ini_changes) {
      // The subscript creates what is missing, so "zorvick" or "basUrl" is added beside the
      // correct entries, which keep their values.
      for (const auto& [key, value] : keys) ini[section][key] = value;
    }
    args = c.args;
    std::filesystem::remove(Path("zorvik.log"));
    auto run = Run(std::chrono::seconds(30));
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err << run.log;
    // Log entries have to begin with the level and the message, while on standard error the text
    // may stand anywhere.
    if (c.where == "log") {
      EXPECT_THAT(run.entries, ::testing::Contains(StartsWith(c.text))) << run.log;
    } else {
      EXPECT_THAT(run.err, HasSubstr(c.text));
    }
    // Checked for every case, above all the one that passes the secret as an argument: its warning
    // may name the option but not show the value.
    EXPECT_THAT(run.out + run.err + run.log, Not(HasSubstr(secret)));
  }
  // The simulators are not reset inside the loop, so this one check covers all the cases.
  EXPECT_TRUE(falcon.RequestLog().empty()) << "no case reached the tenant";
}

TEST_F(HostileServerE2E, RedirectsNeverCarryTheCredentialsElsewhere) {
  zorvik.SetFeedContent(FeedLine("domain", "a.example"));
  // A front that sends the feed requests and the token request to the simulators, which are
  // another origin (another port).
  std::mutex mutex;
  // Filled by the server's threads and read by the test's, hence the mutex around both uses.
  std::vector<std::string> keys_at_front;
  httplib::Server front;
  // httplib answers HEAD requests with the GET handler, so this route catches the feed lookup too.
  front.Get("/feeds/download/full", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    keys_at_front.push_back(req.get_header_value("X-API-Key"));
    res.set_redirect(zorvik.base_url() + "/feeds/download/full?targetFormat=CSFALCONAPI", 302);
  });
  front.Post("/oauth2/token", [&](const httplib::Request&, httplib::Response& res) {
    // Status 307 tells the client to repeat the POST with its body, which is what would carry the
    // client secret to the other origin. A 302 would let it go on with a GET and prove less.
    res.set_redirect(falcon.base_url() + "/oauth2/token", 307);
  });
  // The port is bound before the thread starts, so the address is known when front_url is built.
  const int port = front.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { front.listen_after_bind(); });
  const std::string front_url = "http://127.0.0.1:" + std::to_string(port);

  // The feed lookup followed to another origin arrives there without the key: refused (401).
  ini["zorvik"]["baseUrl"] = front_url;
  auto run = Run(std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 1);
  auto heads = zorvik.RequestsTo("HEAD", "/feeds/download/full");
  ASSERT_FALSE(heads.empty());
  // The simulator notes how the key arrived; each HEAD request that came through the redirect must
  // have had none.
  for (const auto& head : heads) EXPECT_EQ(head["api_key"], "missing") << head.dump();
  {
    std::lock_guard lock(mutex);
    // Shows that the lookup really went through the front, without which the missing key would
    // prove nothing.
    ASSERT_FALSE(keys_at_front.empty());
    EXPECT_EQ(keys_at_front.front(), zorvik.api_key()) << "the first origin gets its key";
  }

  // The token form (it holds the client secret) is never posted to another origin.
  ini["zorvik"]["baseUrl"] = zorvik.base_url();
  // The feed is now reached directly and the token request alone meets a redirect.
  ini["crowdstrike"]["baseUrl"] = front_url;
  zorvik.Reset();
  std::filesystem::remove(Path("zorvik.log"));
  run = Run(std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.log, HasSubstr("redirect of a POST request with a body to another origin "
                                 "refused"));
  EXPECT_TRUE(falcon.RequestLog("token").empty());
  // The thread returns once the server has stopped, and it must be joined before the objects its
  // handlers refer to go away.
  front.stop();
  serving.join();
}

// The peak resident size (KiB) of one run of the program in `dir` with `args`, and its exit
// code; output is dropped.
std::pair<long, int> PeakRssOfRun(const std::filesystem::path& dir,
                                  const std::vector<std::string>& args) {
  // Everything the child needs is made before the fork: it only calls what is safe there.
  std::vector<char*> argv{const_cast<char*>(ZF_FEEDER_BIN)};
  // The array holds pointers into args, not copies, so args must stay unchanged until execve has
  // run. The cast is needed because execve takes non-const pointers; the closing null pointer ends
  // the list.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  // The program sees PATH and nothing else of the test's environment.
  char* envp[] = {path, nullptr};
  const std::string cwd = dir.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // _exit skips the exit handlers and the buffered output the child copied from the test
    // process.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(ZF_FEEDER_BIN, argv.data(), envp);
    ::_exit(127);
  }
  int status = 0;
  // wait4 gives the usage of this one child. RUSAGE_CHILDREN would mix in the children waited for
  // earlier.
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  // On Linux ru_maxrss is in KiB. A child ended by a signal has no exit code and yields -1.
  return {usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(HostileServerE2E, AHundredMegabyteLogIsTrimmedWithBoundedMemory) {
  {
    std::ofstream log(Path("zorvik.log"), std::ios::binary);
    // One line is 20 + 1 + 4 + 1 + 100 + 1 = 127 bytes, so 800,000 of them make 101,600,000 bytes,
    // just over the size asserted below.
    const std::string old_line = "2001-01-01T00:00:00Z\tinfo\t" + std::string(100, 'o') + "\n";
    for (int i = 0; i < 800'000; ++i) log << old_line;
    // Dated far ahead, so trimming by age can't take it, whenever the test runs.
    log << "2999-01-01T00:00:00Z\tinfo\tkept\n";
  }
  ASSERT_GT(std::filesystem::file_size(Path("zorvik.log")), 100'000'000u);
  WriteConfigIni(Path("config.ini"), ini);
  const auto [peak_kib, exit_code] = PeakRssOfRun(work.path(), {"--version=true"});
  EXPECT_EQ(exit_code, 0);
  // 64 MiB is 65,536 KiB, while the log alone is about 99,000 KiB: a program that loaded it whole
  // would go over.
  EXPECT_LT(peak_kib, 64L * 1024) << "the log is streamed, not read whole";
  const std::string log = ReadAll(Path("zorvik.log"));
  // The kept line must now come first. What follows is left open, since the run may add lines of
  // its own; the size limit below leaves room for at most 78 old lines.
  EXPECT_TRUE(log.starts_with("2999-01-01T00:00:00Z\tinfo\tkept\n")) << log.substr(0, 200);
  EXPECT_LT(log.size(), 10'000u);
}

TEST_F(HostileServerE2E, AStalledFeedEndsTheRunAlsoWithoutATimeLimit) {
  // The blanks come first on the wire, so at one byte every 8 seconds the transfer would need 1600
  // seconds just for them, far beyond the 60 seconds Run allows.
  zorvik.SetFeedContent(std::string(200, ' ') + FeedLine("domain", "a.example"));
  zorvik.AddFault({.endpoint = "get", .trickle_bytes = 1, .trickle_delay_ms = 8000});
  ini["zorvik"]["connectionTimeout"] = "0";
  env["ZF_TEST_TIME_LIMIT_SCALE"] = "0.02";  // the 60 s stall window becomes about 2 s
  auto run = Run(std::chrono::seconds(60));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(Report()["msg"].get<std::string>(),
              StartsWith("IMPORT ABORTED; dumping Zorvik feed: "));
  EXPECT_THAT(
      run.entries,
      ::testing::Contains(StartsWith("warn\tconfig parameter `zorvik.connectionTimeout` is 0")));
  // A download that was cut off must not leave its partial file behind.
  for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
    EXPECT_THAT(entry.path().filename().string(), Not(StartsWith("zorvik-feed-")));
  }
}

// Answers that expand without bound: memory stays bounded, checked as the peak resident size
// of the finished program (only this test's runs are children of the test process by then,
// besides the small simulators of earlier tests).
TEST(GzipBombE2E, TokenAndPageAnswersAreReadUpToALimit) {
  // Static, so the compressed data is built once for both passes. The size asked for is 2^30 =
  // 1,073,741,824 bytes.
  static const std::string bomb = testing::GzipBomb(std::size_t{1} << 30);
  // The first pass sends the oversized answer to the login. The second lets the login succeed, so
  // that the indicator query meets it.
  for (const std::string target : {"token", "page"}) {
    SCOPED_TRACE(target);
    httplib::Server falcon;
    falcon.Post("/oauth2/token", [&](const httplib::Request&, httplib::Response& res) {
      if (target == "token") {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(bomb, "application/json");
      } else {
        res.status = 201;
        res.set_content(R"({"access_token":"t","expires_in":1799})", "application/json");
      }
    });
    falcon.Get("/iocs/combined/indicator/v1", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(bomb, "application/json");
    });
    const int port = falcon.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { falcon.listen_after_bind(); });
    testing::TempDir work;
    // Port 1 is given for the feed because this mode has to fail on the tenant's answer, not on a
    // feed.
    WriteConfigIni(work.path() / "config.ini",
                   {{"app", {{"logToConsole", "false"}}},
                    {"zorvik", {{"apiKey", "k"}, {"baseUrl", "http://127.0.0.1:1"}}},
                    {"crowdstrike",
                     {{"baseUrl", "http://127.0.0.1:" + std::to_string(port)},
                      {"clientID", "id"},
                      {"clientSecret", "secret"},
                      {"workerThreads", "1"}}}});
    testing::ProcessOptions opts;
    opts.cwd = work.str();
    opts.clean_env = true;
    opts.args = {"--modes.dumpAll=true"};
    opts.env["ZF_TEST_TIME_SCALE"] = "0.0001";
    opts.timeout = std::chrono::seconds(120);
    auto r = testing::RunProcess(ZF_FEEDER_BIN, opts);
    falcon.stop();
    serving.join();
    EXPECT_EQ(r.exit_code, 1);
    const std::string log = ReadAll(work.path() / "zorvik.log");
    EXPECT_THAT(log, HasSubstr("response body larger than")) << log.substr(0, 2000);
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // This figure is the largest of all children waited for so far, not a sum. The limit is
    // 307,200 KiB; a body unpacked whole would need 1,048,576 KiB.
    EXPECT_LT(usage.ru_maxrss, 300L * 1024) << "peak resident size in KiB";
  }
}

}  // namespace
}  // namespace zf::e2e
