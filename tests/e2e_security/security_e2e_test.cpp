// The built program and its secrets, its TLS trust and its two files: credentials never show
// in any output of any mode, certificates are verified, and a log or feed file that cannot be
// written still ends the run with a clear message and the right exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e_run/run_fixture.h"
#include "support/falcon_sim_harness.h"
#include "support/subprocess.h"
#include "support/tls_certs.h"
#include "support/zorvik_sim_harness.h"

namespace zf::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Made-up values, odd enough not to turn up in the output by chance. ExpectNoSecret also looks for
// the part after the hyphen, written out there, so a change here has to be repeated there.
constexpr char kClientSecret[] = "CSsecret-Q7v9Zr2Lw8Kd";
constexpr char kApiKey[] = "ZKapikey-M4t6Hy1Pq3Xb";
// The simulator doesn't issue this token; a test plants it through a faked login answer.
constexpr char kFakeToken[] = "TKbearer-R5n8Jc2Vu7Ga";

// A run of the program in its own working directory, against simulators the test sets up.
struct Outcome {
  int exit_code = -1;
  bool timed_out = false;
  std::string out, err, log;
  // The line breaks keep the end of one stream from joining the start of the next and forming a
  // text that neither holds.
  std::string All() const { return out + "\n" + err + "\n" + log; }
};

// Writes the configuration, starts the program and gathers what it produced. It owns no simulator
// and takes plain addresses, so a test can point it at TLS servers or at a port where none is
// expected.
class Program {
 public:
  // Run reads ini and env afresh each time, so a test changes them between runs and the next run
  // sees it. Nothing resets them: a test that needs the old values has to save them.
  std::map<std::string, std::map<std::string, std::string>> ini;
  std::map<std::string, std::string> env;
  testing::TempDir work;

  Program(const std::string& falcon_url, const std::string& zorvik_url,
          const std::string& client_id) {
    // Debug level, with the console on as well as the log file, gives the searches for credentials
    // the most output to look through.
    ini["app"] = {{"loglevel", "debug"}, {"logToConsole", "true"}};
    ini["zorvik"] = {{"apiKey", kApiKey}, {"baseUrl", zorvik_url}};
    ini["crowdstrike"] = {{"baseUrl", falcon_url},
                          {"clientID", client_id},
                          {"clientSecret", kClientSecret},
                          {"workerThreads", "1"}};
  }

  std::filesystem::path Path(const std::string& name) const { return work.path() / name; }

  // The logfile argument only tells where to read the log afterwards. It doesn't set the program's
  // log file; that takes app.logfile in ini.
  Outcome Run(const std::vector<std::string>& args = {},
              const std::string& logfile = "zorvik.log") {
    WriteConfigIni(Path("config.ini"), ini);
    testing::ProcessOptions opts;
    opts.cwd = work.str();
    // Variables of the test process stay out, so a CURL_CA_BUNDLE set on the machine can't change
    // which certificates are trusted.
    opts.clean_env = true;
    opts.args = args;
    opts.env = env;
    // Set after env is copied, so it wins over an entry of the same name.
    opts.env["ZF_TEST_TIME_SCALE"] = "0.001";
    opts.timeout = std::chrono::seconds(40);
    auto r = testing::RunProcess(testing::FeederBinary(), opts);
    // The program runs in the working directory, so a relative name has to be resolved there and
    // not against the test's own directory.
    std::filesystem::path log = logfile;
    if (log.is_relative()) log = Path(logfile);
    // A log that is missing, or is a device or a directory, counts as empty text and is not read.
    return {r.exit_code, r.timed_out, r.out, r.err,
            std::filesystem::is_regular_file(log) ? ReadAll(log) : std::string()};
  }
};

testing::FalconSimOptions FalconOptions() {
  testing::FalconSimOptions o;
  o.client_secret = kClientSecret;
  return o;
}

// ---------------------------------------------------------------------------------------------
// Secret hygiene

class SecretHygiene : public ::testing::Test {
 protected:
  testing::FalconSim falcon{FalconOptions()};
  testing::ZorvikSim zorvik{{.api_key = kApiKey}};
  // Members are built in the order they are declared, and this one asks the simulators for their
  // addresses, so it has to stay below them.
  Program program{falcon.base_url(), zorvik.base_url(), falcon.options().client_id};

  // Called by the framework and again by the tests' loops after a Reset, so it must be possible to
  // repeat it.
  void SetUp() override {
    // one.example is in the tenant and in the feed, two.example in the tenant alone and
    // new.example in the feed alone, so a run meets a known, an outdated and a new indicator.
    falcon.LoadTenant(json::array({TenantIndicator("t-1", "domain", "one.example"),
                                   TenantIndicator("t-2", "domain", "two.example")}));
    falcon.SetDeviceCounts(
        json::array({{{"type", "domain"}, {"value", "one.example"}, {"device_count", 3}}}));
    zorvik.SetFeedContent(FeedLine("domain", "one.example") + FeedLine("domain", "new.example"));
  }

  // Nothing of any credential in any output. Tokens falcon-sim issues begin with "fsim.".
  void ExpectNoSecret(const Outcome& r, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(r.timed_out);
    const std::string all = r.All();
    // Whole values and their tails are searched separately, so output that cuts off or masks the
    // beginning of a credential is still caught. The prefix "fsim." stands for each token the
    // simulator issues, whose exact text the test doesn't know.
    EXPECT_THAT(all, AllOf(Not(HasSubstr(kClientSecret)), Not(HasSubstr("Q7v9Zr2Lw8Kd")),
                           Not(HasSubstr(kApiKey)), Not(HasSubstr("M4t6Hy1Pq3Xb")),
                           Not(HasSubstr(kFakeToken)), Not(HasSubstr("R5n8Jc2Vu7Ga")),
                           Not(HasSubstr("fsim."))))
        << all;
  }
};

TEST_F(SecretHygiene, NoModeShowsACredential) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
  };
  // Help and an unknown option end with 2, a value out of range with 1. The failing cases matter
  // as much as the good ones, since usage and error texts tend to repeat what they were given.
  const std::vector<Case> cases = {
      {"default run", {}, 0},
      {"clean-up", {"--modes.cleanUp=true"}, 0},
      {"dump", {"--modes.dumpAll=true"}, 0},
      {"match count", {"--modes.matchCountOnly=true"}, 0},
      {"version", {"--version=true"}, 0},
      {"help", {"--help"}, 2},
      {"bad option", {"--no-such-option=1"}, 2},
      {"bad value", {"--crowdstrike.workerThreads=0"}, 1},
      // Credentials given on the command line and in the environment too.
      {"help with credentials everywhere",
       {"--help", std::string("--crowdstrike.clientSecret=") + kClientSecret,
        std::string("--zorvik.apiKey=") + kApiKey},
       2},
  };
  // Set once and kept for all cases, so each run finds the credentials in its environment as well
  // as in config.ini.
  program.env["CROWDSTRIKE_CLIENTSECRET"] = kClientSecret;
  program.env["ZORVIK_APIKEY"] = kApiKey;
  for (const auto& c : cases) {
    // Reset comes first and SetUp second; the other way round the reset would take away the tenant
    // and feed just loaded.
    falcon.Reset();
    SetUp();
    std::filesystem::remove(program.Path("zorvik.log"));
    auto r = program.Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.All();
    ExpectNoSecret(r, c.name);
  }
  // The default run above really used tokens and the key.
  EXPECT_GT(falcon.Stats()["tokens_issued"].get<int>(), 0) << falcon.Stats().dump();
}

TEST_F(SecretHygiene, FailuresShowNoCredential) {
  struct Case {
    std::string name;
    // Run after Reset and SetUp, as a fault added earlier would be lost. The lambdas refer to the
    // fixture and change its simulators or program.ini directly.
    std::function<void()> arrange;
    std::vector<std::string> args;
    int exit_code;
    std::string expected;  // a text the outputs hold
  };
  // Each case fails at another point: login, first query, feed lookup or configuration. The bad
  // defaultAction value is expected in the output, which shows that error texts do repeat
  // settings.
  const std::vector<Case> cases = {
      {"client secret refused",
       [&] {
         // The simulator's secret is changed, not the program's, so the real value is sent and
         // refused.
         falcon.Configure({{"client_secret", "another-secret"}});
       },
       {},
       1,
       "unexpected response code while request Token: 401"},
      {"token refused mid-run",
       // The run's client gets a token falcon-sim does not know: every query answers 401.
       [&] {
         // The 201 status and the valid body make the login look successful, so the program goes
         // on with the planted token and the refusal comes only with its first query.
         falcon.AddFault({{"endpoint", "token"},
                          {"times", 0},
                          {"status", 201},
                          {"raw_body", json{{"access_token", kFakeToken}}.dump()}});
       },
       {},
       1,
       "authentication problem got response 401 from server"},
      {"token refused in clean-up",
       [&] {
         // The same token in clean-up mode, which must end with the same message and exit code.
         falcon.AddFault({{"endpoint", "token"},
                          {"times", 0},
                          {"status", 201},
                          {"raw_body", json{{"access_token", kFakeToken}}.dump()}});
       },
       {"--modes.cleanUp=true"},
       1,
       "authentication problem got response 401 from server"},
      {"feed key refused",
       [&] { zorvik.AddFault({.endpoint = "head", .times = 0, .status = 401}); },
       {},
       1,
       "got unexpected status code 401"},
      {"bad configuration",
       [&] { program.ini["indicators"]["defaultAction"] = "explode"; },
       {},
       1,
       "explode"},
      {"configuration file missing", [] {}, {"--config=missing.ini"}, 1, ""},
  };
  for (const auto& c : cases) {
    falcon.Reset();
    zorvik.Reset();
    SetUp();
    // Saved before arrange, which may spoil the settings, and put back at the end of the loop.
    // Without this "explode" would also break the case that follows.
    auto saved = program.ini;
    c.arrange();
    std::filesystem::remove(program.Path("zorvik.log"));
    auto r = program.Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.All();
    EXPECT_THAT(r.All(), HasSubstr(c.expected)) << c.name;
    ExpectNoSecret(r, c.name);
    // Reports go out over the network and are no part of r.All(), so they are searched on their
    // own.
    for (const auto& report : zorvik.TelemetryReports()) {
      EXPECT_THAT(report.dump(), AllOf(Not(HasSubstr(kClientSecret)), Not(HasSubstr(kFakeToken))));
    }
    program.ini = saved;
  }
}

// ---------------------------------------------------------------------------------------------
// TLS

class TlsE2E : public ::testing::Test {
 protected:
  // zorvik-sim's certificate, signed by a test CA; falcon-sim's, self-signed.
  testing::TlsCerts zorvik_certs;
  testing::TempDir falcon_dir;
  // Written into falcon_dir, which therefore has to be declared first. As the certificate is
  // self-signed, a client trusts it when the certificate itself is in its bundle.
  testing::TlsCertificate falcon_cert = testing::MakeSelfSignedCertificate(falcon_dir.path());
  // A CA that signed neither.
  testing::TlsCerts stranger;

  // falcon-sim on falcon_cert, zorvik-sim on zorvik_certs.
  testing::FalconSimOptions TlsFalconOptions() const {
    auto options = FalconOptions();
    options.tls_cert_file = falcon_cert.cert_file;
    options.tls_key_file = falcon_cert.key_file;
    return options;
  }
  testing::ZorvikSimOptions TlsZorvikOptions() const {
    return {.api_key = kApiKey,
            .tls_cert_file = zorvik_certs.cert_file(),
            .tls_key_file = zorvik_certs.key_file(),
            .tls_ca_file = zorvik_certs.ca_file()};
  }

  // A bundle of the given PEM files.
  std::string Bundle(const std::vector<std::string>& files) {
    // The counter gives each bundle a new name, bundle1.pem, then bundle2.pem, so a path handed
    // out earlier keeps its content.
    const std::string path = (falcon_dir.path() / ("bundle" + std::to_string(++bundles_) + ".pem"));
    std::ofstream out(path);
    // PEM blocks carry their own begin and end marks, so files can simply be joined. The stream is
    // closed on return, before the caller uses the path.
    for (const auto& f : files) out << ReadAll(f);
    return path;
  }

 private:
  int bundles_ = 0;
};

TEST_F(TlsE2E, OnlyTrustedCertificatesAreAccepted) {
  testing::FalconSim falcon(TlsFalconOptions());
  testing::ZorvikSim zorvik(TlsZorvikOptions());
  zorvik.SetFeedContent(FeedLine("domain", "tls.example"));
  Program program(falcon.base_url(), zorvik.base_url(), falcon.options().client_id);
  // The CA is enough for the feed server, whose certificate it signed; for the self-signed one the
  // certificate itself goes in.
  const std::string both = Bundle({zorvik_certs.ca_file(), falcon_cert.cert_file});

  // Hides the struct of the same name inside this test, which is why the result of Run is held
  // with auto below.
  enum class Outcome { kAccepted, kZorvikRefused, kFalconRefused };
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    Outcome outcome;
  };
  // The feed server is called first, so a run that trusts neither certificate fails there. To see
  // the tenant's certificate refused, the feed server's CA has to be trusted, as in the fourth
  // case. The last two cases show that either variable can name the bundle.
  const std::vector<Case> cases = {
      {"system trust store only", {}, Outcome::kZorvikRefused},
      {"trust store switched off", {{"CURL_CA_BUNDLE", ""}}, Outcome::kZorvikRefused},
      {"another CA", {{"SSL_CERT_FILE", stranger.ca_file()}}, Outcome::kZorvikRefused},
      {"Zorvik's CA only", {{"CURL_CA_BUNDLE", zorvik_certs.ca_file()}}, Outcome::kFalconRefused},
      {"both through CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", both}}, Outcome::kAccepted},
      {"both through SSL_CERT_FILE", {{"SSL_CERT_FILE", both}}, Outcome::kAccepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    falcon.Reset();
    zorvik.Reset();
    std::filesystem::remove(program.Path("zorvik.log"));
    // The whole map is replaced, so a variable from the case before can't lend its trust to this
    // one.
    program.env = c.env;
    auto r = program.Run();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.outcome == Outcome::kAccepted ? 0 : 1) << r.All();
    switch (c.outcome) {
      case Outcome::kAccepted:
        EXPECT_THAT(r.log, HasSubstr("\tinfo\tIMPORT SUCCESSFUL\n"));
        // The tenant starts empty after the reset, and the feed holds one line.
        EXPECT_EQ(falcon.Tenant().size(), 1u);
        EXPECT_EQ(zorvik.TelemetryReports().size(), 1u);
        break;
      case Outcome::kZorvikRefused:
        // The feed lookup is the first call: refused before a request is sent; so is the report.
        EXPECT_THAT(r.log, HasSubstr("\terror\tIMPORT ABORTED; error connecting Zorvik: error "
                                     "while fetching data from endpoint : "));
        EXPECT_THAT(r.log, HasSubstr("\terror\terror sending status message: "));
        EXPECT_TRUE(zorvik.Requests().empty()) << zorvik.Requests().dump();
        EXPECT_TRUE(falcon.RequestLog().empty());
        break;
      case Outcome::kFalconRefused:
        EXPECT_THAT(r.log, HasSubstr("\terror\tIMPORT ABORTED; error creating crowdstrike client "
                                     "could not authenticate: error while requesting Token: "));
        // The login itself fails in the handshake, so not even a token request is recorded.
        EXPECT_TRUE(falcon.RequestLog().empty());
        // The feed server is trusted here, so the failure can still be reported to it.
        EXPECT_EQ(zorvik.TelemetryReports().size(), 1u);
        break;
    }
  }
}

TEST_F(TlsE2E, ACaBundleWhoseNameIsNotAsciiIsRead) {
  testing::FalconSim falcon(TlsFalconOptions());
  testing::ZorvikSim zorvik(TlsZorvikOptions());
  zorvik.SetFeedContent(FeedLine("domain", "tls.example"));
  // By name: Windows' TLS layer matches a certificate's DNS names only, never its addresses.
  auto by_name = [](std::string url) {
    url.replace(url.find("127.0.0.1"), 9, "localhost");
    return url;
  };
  Program program(by_name(falcon.base_url()), by_name(zorvik.base_url()),
                  falcon.options().client_id);
  // The bytes above 0x7F make the path non-ASCII. Only the folder carries them; the file name
  // stays plain.
  const auto folder = falcon_dir.path() / "ca-\xC3\xA9t\xC3\xA9-\xE2\x82\xAC";
  std::filesystem::create_directory(folder);
  const std::string bundle = (folder / "trusted.pem").string();
  std::filesystem::copy_file(Bundle({zorvik_certs.ca_file(), falcon_cert.cert_file}), bundle);
  program.env["CURL_CA_BUNDLE"] = bundle;
  auto r = program.Run();
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.All();
  // One indicator in the tenant means that both handshakes worked, so the bundle was found and
  // read in full.
  EXPECT_EQ(falcon.Tenant().size(), 1u);
}

TEST_F(TlsE2E, ACertificateForAnotherNameIsRefused) {
  // Signed by a trusted CA, but for "localhost" only while the program calls 127.0.0.1.
  testing::TlsCerts wrong_name({.dns_names = {"localhost"}, .ip_addresses = {}});
  // The feed is complete and valid, and is handed to the simulator as a file when it starts, so a
  // failure can't be put down to missing content.
  testing::TempDir feed_dir;
  std::ofstream(feed_dir.path() / "feed.json") << FeedLine("domain", "tls.example");
  testing::ZorvikSim zorvik({.api_key = kApiKey,
                             .tls_cert_file = wrong_name.cert_file(),
                             .tls_key_file = wrong_name.key_file(),
                             .tls_ca_file = wrong_name.ca_file(),
                             .extra_args = {"--feed=" + (feed_dir.path() / "feed.json").string()}});
  // The run has to stop at the feed lookup, so the tenant's address needs no server behind it.
  Program program("http://127.0.0.1:1", zorvik.base_url(), "client");
  // The signing CA is trusted on purpose: the name is then the one thing wrong with the
  // certificate.
  program.env["CURL_CA_BUNDLE"] = wrong_name.ca_file();
  auto r = program.Run();
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.All();
  EXPECT_THAT(r.log, HasSubstr("\terror\tIMPORT ABORTED; error connecting Zorvik: error while "
                               "fetching data from endpoint : "));
  // The message has to show the address that was called, so that a user can tell which server was
  // refused.
  EXPECT_THAT(r.log, HasSubstr("127.0.0.1"));
}

// Looks for such an option in the help text, so it covers what the program lists there.
TEST_F(TlsE2E, NoOptionTurnsVerificationOff) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "config.ini") << "[crowdstrike]\nclientID = x\n";
  testing::ProcessOptions opts;
  opts.cwd = dir.str();
  opts.clean_env = true;
  opts.args = {"--help"};
  auto r = testing::RunProcess(testing::FeederBinary(), opts);
  ASSERT_EQ(r.exit_code, 2);
  const std::string usage = r.out + r.err;
  // Makes sure that the text really lists the options. Without it an empty help output would pass
  // the search below.
  ASSERT_THAT(usage, HasSubstr("crowdstrike.clientSecret"));
  // The help text is turned into lower case first, so new words have to be added in lower case.
  // The match is on parts of words: an option called skipVerify would be found twice, but a
  // harmless description that mentions one of these words fails the test too.
  for (const char* word : {"insecure", "verify", "skip", "tls", "ssl", "certificate"}) {
    std::string lower = usage;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_THAT(lower, Not(HasSubstr(word))) << usage;
  }
}

// ---------------------------------------------------------------------------------------------
// Log file and feed file that cannot be written

class FileFailures : public RunE2E {
 protected:
  // Repeated by the tests after each Reset. one.example is already in the tenant and two.example
  // is not, so a successful import leaves two indicators.
  void SetUp() override {
    falcon.LoadTenant(json::array({TenantIndicator("t-1", "domain", "one.example")}));
    // SetFeedContent returns the name the server will give the feed. It is kept because the local
    // file name is derived from it.
    feed_uri = zorvik.SetFeedContent(FeedLine("domain", "one.example") +
                                     FeedLine("domain", "two.example"));
  }
  std::string feed_uri;
};

TEST_F(FileFailures, LogFileThatCannotBeWritten) {
  // Used by the last entry of the table: a relative name that exists in the working directory but
  // is no file.
  std::filesystem::create_directory(Path("a-directory"));
  struct Case {
    std::string name;
    std::string logfile;
    bool to_console;
    std::string stderr_text;  // the message standard error shows
  };
  // The log can fail in two ways, each with its own message: the file opens and then refuses
  // writes, or it can't be opened at all. Each case is expected to import normally.
  std::vector<Case> cases = {
      // Opens, but every write fails: a full disk.
      {"disk full", "/dev/full", true, "write error: "},
      {"disk full, no console", "/dev/full", false, "write error: "},
      // Cannot be opened at all: the log goes to the console only.
      // Not a file at all: the lines go to standard output through it.
      {"standard output", "/dev/stdout", false, ""},
      {"a file that refuses writes", "/proc/version", true, "write error: "},
      {"a directory that refuses new files", "/proc/zorvik.log", true,
       "error creating/opening logfile: "},
      {"a directory", "a-directory", false, "error creating/opening logfile: "},
  };
  if (::geteuid() != 0) {  // permission bits do not stop root
    std::ofstream(Path("read-only.log")) << "";
    // Replaces all permission bits, so the owner too can read the file but not write it.
    std::filesystem::permissions(Path("read-only.log"), std::filesystem::perms::owner_read);
    cases.push_back({"read-only file", "read-only.log", true, "error creating/opening logfile: "});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    falcon.Reset();
    zorvik.Reset();
    SetUp();
    ini["app"]["logfile"] = c.logfile;
    ini["app"]["logToConsole"] = c.to_console ? "true" : "false";
    auto run = Run(std::chrono::seconds(40));
    ASSERT_FALSE(run.timed_out);
    // Trouble with the log is told on standard error and doesn't turn a successful import into a
    // failed one.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.stderr_text));
    // The lines are due on standard output if the console is on, or if the log file is standard
    // output itself.
    if (c.to_console || c.logfile == "/dev/stdout") {
      EXPECT_THAT(run.out, HasSubstr("\tinfo\tIMPORT SUCCESSFUL\n"));
    }
    if (c.stderr_text.empty()) {
      EXPECT_THAT(run.err, Not(HasSubstr("error")));
    }
    // two.example was added and one.example is still there, so the import was finished in spite of
    // the log.
    EXPECT_EQ(falcon.Tenant().size(), 2u);
    EXPECT_EQ(Report()["msg"], "IMPORT SUCCESSFUL");
  }
  // A failed run keeps its exit code when its log cannot be written.
  falcon.Reset();
  zorvik.Reset();
  SetUp();
  // The download fails while the lookup before it still works, so the run has a failure of its own
  // besides the full disk.
  zorvik.AddFault({.endpoint = "get", .status = 500});
  ini["app"]["logfile"] = "/dev/full";
  ini["app"]["logToConsole"] = "true";
  auto run = Run(std::chrono::seconds(40));
  EXPECT_EQ(run.exit_code, 1);
  // The cause has to reach the console, as the log file can't keep it.
  EXPECT_THAT(run.out, HasSubstr("\terror\tIMPORT ABORTED; got Zorvik status code 500!=200\n"));
  EXPECT_THAT(run.err, HasSubstr("write error: "));
}

TEST_F(FileFailures, FeedFileThatCannotBeWritten) {
  // The lambdas below hold a reference to this string. It is empty when the table is built and
  // gets its value in the loop, before arrange is called.
  std::string local;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string msg;  // empty: the run succeeds
  };
  // A directory at the feed's name can't be replaced and aborts the run. A link can, so those runs
  // succeed, although writing to either target would fail.
  const std::vector<Case> cases = {
      {"a directory in the way", [&] { std::filesystem::create_directory(Path(local)); },
       "IMPORT ABORTED; saving zorvik file: "},
      // Links planted at the name are replaced, never written through.
      {"a link to a full disk", [&] { std::filesystem::create_symlink("/dev/full", Path(local)); },
       ""},
      {"a link to a file that refuses writes",
       [&] { std::filesystem::create_symlink("/proc/version", Path(local)); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    falcon.Reset();
    zorvik.Reset();
    SetUp();
    // Must follow SetUp, which sets feed_uri, and come before arrange, which puts the obstacle at
    // this name.
    local = "zorvik-feed-" + feed_uri;
    std::filesystem::remove(Path("zorvik.log"));
    c.arrange();
    auto run = Run(std::chrono::seconds(40));
    ASSERT_FALSE(run.timed_out);
    const std::string msg = Report()["msg"];
    if (c.msg.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.log;
      EXPECT_EQ(msg, "IMPORT SUCCESSFUL");
      // symlink_status looks at the link itself. A plain exists would follow a leftover link to
      // /dev/full and say nothing about the link. After success neither the link nor the
      // downloaded file may remain.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Path(local))));
    } else {
      EXPECT_EQ(run.exit_code, 1) << run.log;
      // The system's own error text follows this beginning, so only the start is compared.
      EXPECT_THAT(msg, StartsWith(c.msg));
      // The log and the report have to give the same reason, word for word.
      EXPECT_TRUE(run.Logged("error\t" + msg)) << run.log;
      EXPECT_TRUE(falcon.RequestLog().empty()) << "the tenant is not touched";
    }
    // The obstacle may be a directory, hence remove_all. For a link it removes the link and not
    // the target. The name must be free before the next case creates its own.
    std::filesystem::remove_all(Path(local));
  }
}

}  // namespace
}  // namespace zf::e2e
