// Locating and downloading the feed against zorvik-sim: the identifier check, every outcome
// and what each leaves on disk.
#include "zorvik/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/zorvik_sim_harness.h"

namespace zf::zorvik {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ZorvikFault;

// Drives the two steps of a feed download, GetFileName and PullData, against zorvik-sim and checks
// the result, the requests made and the files left behind. GetFileName sends a HEAD and returns
// the name from X-File-Uri once it has passed the identifier check; PullData sends a GET and
// writes the body to the path the caller gives. Tests set the feed and queue a fault before the
// call, and the fault then hits the next request to its endpoint. Error prefixes tell the phases
// apart: "creating" before the request, "downloading" until the response begins, "dumping" while
// the body is copied.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest builds a new fixture for each test, so simulator, directory and recorded sleeps start
// out empty. The clock must stay declared above the rest client, which receives it in its
// initializer, as members are initialized in declaration order.
class DownloadTest : public ::testing::Test {
 protected:
  testing::ZorvikSim sim;
  testing::TempDir dir;
  FakeClock clock;
  rest::RestClient rest{clock, stderr};
  config::Settings settings = config::DefaultSettings();

  // Only the address and the key differ from the default settings. Tests that need an unreachable
  // server or another timeout change the settings afterwards, before the call.
  DownloadTest() {
    settings.zorvik_base_url = sim.base_url();
    settings.zorvik_api_key = sim.api_key();
  }

  // Local("") gives the directory itself, which the tests pass to Names. The name has to be
  // relative, because operator/ drops the directory when its right side is an absolute path.
  std::filesystem::path Local(const std::string& name) { return dir.path() / name; }
};

TEST_F(DownloadTest, LooksUpTheNameAndStreamsTheFeedToDisk) {
  std::string feed;
  // Adds up to 608890 bytes: 26 fixed bytes per line plus the digits of the number, so the body is
  // far larger than a single small read.
  for (int i = 0; i < 20000; ++i)
    feed += "{\"type\":\"md5\",\"value\":\"" + std::to_string(i) + "\"}\n";
  const std::string uri = sim.SetFeedContent(feed, "feed.json", "0c1e-feed.json");

  auto name = GetFileName(settings, rest);
  ASSERT_TRUE(name.has_value()) << name.error().message();
  EXPECT_EQ(*name, "0c1e-feed.json");
  ASSERT_TRUE(PullData(settings, rest, Local(*name).string()));
  EXPECT_EQ(ReadFile(Local(*name)), feed);

  auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "HEAD");
  EXPECT_EQ(requests[1]["method"], "GET");
  // Both requests use the same target. The name from the HEAD picks the local file here and is not
  // part of the GET.
  for (const auto& request : requests) {
    EXPECT_EQ(request["target"], "/feeds/download/full?targetFormat=CSFALCONAPI");
    EXPECT_EQ(request["api_key"], "valid");
    EXPECT_EQ(request["headers"]["User-Agent"], "zorvik-curatedfeed/1.0");
  }
}

TEST_F(DownloadTest, LookupFailures) {
  struct Case {
    std::string name;
    ZorvikFault fault;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no X-File-Uri", {.endpoint = "head", .omit_file_uri = true}, "file uri by Zorvik missing"},
      {"401",
       {.endpoint = "head", .status = 401},
       "error connecting Zorvik; got unexpected status code 401"},
      {"500",
       {.endpoint = "head", .status = 500},
       "error connecting Zorvik; got unexpected status code 500"},
  };
  sim.SetFeedContent("x\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the request log, so the count of one below covers this case alone.
    sim.Reset();
    sim.AddFault(c.fault);
    auto name = GetFileName(settings, rest);
    ASSERT_FALSE(name.has_value());
    EXPECT_EQ(name.error().message(), c.want);
    // Neither a missing header nor an error status leads to a second HEAD, not even a 500.
    EXPECT_EQ(sim.RequestsTo("HEAD", "/feeds/download/full").size(), 1u) << "a single attempt";
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file is created";
}

TEST_F(DownloadTest, LookupUnreachable) {
  // Port 1 on the loopback address is expected to have no listener, so the connection fails and no
  // status arrives. The rest of the message comes from the transport layer, hence the check of the
  // prefix alone.
  settings.zorvik_base_url = "http://127.0.0.1:1";
  auto name = GetFileName(settings, rest);
  ASSERT_FALSE(name.has_value());
  EXPECT_THAT(name.error().message(), StartsWith("error connecting Zorvik: "));
}

TEST_F(DownloadTest, OnlyPlainFileNamesAreAccepted) {
  struct Case {
    std::vector<std::string> uris;
    bool accepted;
    std::string want;
  };
  // The limits are tested from both sides: 128 characters pass and 129 fail, "." and ".." fail but
  // "...json" passes. The literal with the two UTF-8 bytes is split after \xA9 because a hex
  // escape takes in every hex digit that follows, and the "e" and "d" of "ed" are hex digits.
  const std::vector<Case> cases = {
      {{"../evil.json"}, false, ""},
      {{"/etc/passwd"}, false, ""},
      {{"sub/feed.json"}, false, ""},
      {{"..\\evil.json"}, false, ""},
      {{"C:feed.json"}, false, ""},
      {{"."}, false, ""},
      {{".."}, false, ""},
      {{"a.json", "../b.json"}, false, ""},
      {{"a.json", "b.json"}, false, ""},  // joined by a space
      {{""}, false, ""},
      {{std::string(129, 'a')}, false, ""},
      {{"f\xC3\xA9"
        "ed.json"},
       false,
       ""},
      {{"...json"}, true, "...json"},
      {{".hidden"}, true, ".hidden"},
      {{"config.ini"}, true, "config.ini"},  // an identifier; the local file gets a prefix
      {{std::string(128, 'a')}, true, std::string(128, 'a')},
  };
  sim.SetFeedContent("x\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.uris));
    sim.Reset();
    // The queued names replace the one the feed would have, and two entries stand for two
    // X-File-Uri values in one answer.
    sim.AddFault({.endpoint = "head", .file_uris = c.uris});
    auto name = GetFileName(settings, rest);
    if (c.accepted) {
      ASSERT_TRUE(name.has_value()) << name.error().message();
      EXPECT_EQ(*name, c.want);
    } else {
      ASSERT_FALSE(name.has_value());
      // The message is compared in full, so it must not quote the refused name.
      EXPECT_EQ(name.error().message(), "file uri by Zorvik is not a plain file name");
    }
  }
}

// Calls the check directly, without a server. It includes a tab, which the cases above do not send
// in a header.
TEST(SafeDownloadId, Table) {
  EXPECT_TRUE(IsSafeDownloadId("feed.json"));
  EXPECT_TRUE(IsSafeDownloadId("3f2a-Feed_v1.json"));
  EXPECT_FALSE(IsSafeDownloadId(""));
  EXPECT_FALSE(IsSafeDownloadId("a b"));
  EXPECT_FALSE(IsSafeDownloadId("a/b"));
  EXPECT_FALSE(IsSafeDownloadId("a\\b"));
  EXPECT_FALSE(IsSafeDownloadId("a:b"));
  EXPECT_FALSE(IsSafeDownloadId("a\tb"));
  EXPECT_FALSE(IsSafeDownloadId("."));
  EXPECT_FALSE(IsSafeDownloadId(".."));
  // The prefix keeps an accepted identifier such as config.ini from naming a real config.ini in
  // the same directory.
  EXPECT_EQ(FeedFileName("config.ini"), "zorvik-feed-config.ini");
}

// What the directory holds besides the files a test put there itself.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  // Lists all entries, including files the test wrote, and sorts them because directory_iterator
  // has no fixed order.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DownloadTest, AFileThatCannotBeCreatedFailsBeforeTheRequest) {
  // PullData does not create missing parent directories. No feed is set either, so a GET sent
  // first would have failed with a status message, not this one.
  auto pulled = PullData(settings, rest, Local("no-such-dir/f.json").string());
  ASSERT_FALSE(pulled.has_value());
  EXPECT_THAT(pulled.error().message(), StartsWith("creating zorvik file: create "));
  EXPECT_TRUE(sim.RequestsTo("GET", "/feeds/download/full").empty());
}

TEST_F(DownloadTest, StatusOtherThan200LeavesNoFile) {
  sim.SetFeedContent("x\n");
  sim.AddFault({.endpoint = "get", .status = 404});
  auto pulled = PullData(settings, rest, Local("f.json").string());
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(pulled.error().message(), "got Zorvik status code 404!=200");
  EXPECT_FALSE(std::filesystem::exists(Local("f.json")));
  // Looks at the whole directory, because a temporary file left under another name would escape
  // the check for f.json.
  EXPECT_THAT(Names(Local("")), ::testing::IsEmpty());
}

TEST_F(DownloadTest, ALinkLeftAtTheNameIsReplacedNotFollowed) {
  const auto victim = Local("victim.txt");
  std::ofstream(victim) << "keep";
  // If PullData opened the existing path for writing, the data would go through the link and
  // overwrite victim.txt.
  std::filesystem::create_symlink(victim, Local("f.json"));
  sim.SetFeedContent("new\n");
  ASSERT_TRUE(PullData(settings, rest, Local("f.json").string()));
  EXPECT_FALSE(std::filesystem::is_symlink(Local("f.json")));
  EXPECT_EQ(ReadFile(Local("f.json")), "new\n");
  EXPECT_EQ(ReadFile(victim), "keep");
  struct stat st {};
  ASSERT_EQ(::stat(Local("f.json").c_str(), &st), 0);
  // The mask drops the file type bits; 0600 means that only the owner can read and write the feed.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DownloadTest, AFailedDownloadKeepsTheCompleteFeedOfAnEarlierRun) {
  std::ofstream(Local("f.json")) << "complete older feed\n";
  sim.SetFeedContent(std::string(200000, 'x'));
  // Cuts the connection after 70000 of 200000 bytes. The old feed can survive this only if f.json
  // stays untouched until the new body is complete.
  sim.AddFault({.endpoint = "get", .drop_after_bytes = 70000});
  ASSERT_FALSE(PullData(settings, rest, Local("f.json").string()));
  EXPECT_EQ(ReadFile(Local("f.json")), "complete older feed\n");
  EXPECT_THAT(Names(Local("")), ::testing::ElementsAre("f.json"));
}

TEST_F(DownloadTest, EmptyBodyLeavesNoFile) {
  sim.SetFeedContent("x\n");
  // An answer without a body counts as a failure, so a caller does not mistake it for a feed with
  // no entries.
  sim.AddFault({.endpoint = "get", .empty_body = true});
  auto pulled = PullData(settings, rest, Local("f.json").string());
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(pulled.error().message(), "empty Zorvik file");
  EXPECT_FALSE(std::filesystem::exists(Local("f.json")));
}

TEST_F(DownloadTest, AnExistingFileIsEmptiedAndOverwritten) {
  // The old content has 43 bytes and the new one 4, so overwriting without truncating or replacing
  // the file would leave an old tail behind.
  std::ofstream(Local("f.json")) << "an older and much longer feed file content\n";
  sim.SetFeedContent("new\n");
  ASSERT_TRUE(PullData(settings, rest, Local("f.json").string()));
  EXPECT_EQ(ReadFile(Local("f.json")), "new\n");
}

TEST_F(DownloadTest, FailedRequestLeavesNoFile) {
  settings.zorvik_base_url = "http://127.0.0.1:1";
  auto pulled = PullData(settings, rest, Local("f.json").string());
  ASSERT_FALSE(pulled.has_value());
  EXPECT_THAT(pulled.error().message(), StartsWith("downloading Zorvik feed: "));
  EXPECT_THAT(Names(Local("")), ::testing::IsEmpty());
}

TEST_F(DownloadTest, BrokenCopyLeavesNoPartialFile) {
  const std::string feed(200000, 'x');
  sim.SetFeedContent(feed);
  sim.AddFault({.endpoint = "get", .drop_after_bytes = 70000});
  auto pulled = PullData(settings, rest, Local("f.json").string());
  ASSERT_FALSE(pulled.has_value());
  EXPECT_THAT(pulled.error().message(), StartsWith("dumping Zorvik feed: "));
  EXPECT_THAT(Names(Local("")), ::testing::IsEmpty());
  // Once body bytes have arrived, a failure ends the call; the fault applies to one request, so a
  // second GET would have succeeded and hidden the break.
  EXPECT_EQ(sim.RequestsTo("GET", "/feeds/download/full").size(), 1u) << "not repeated";
}

TEST_F(DownloadTest, TimeoutBeforeTheHeadersIsRepeatedAfterFiveSeconds) {
  settings.zorvik_connection_timeout = 1;
  sim.SetFeedContent("x\n");
  // The answer starts after 1.5 s and the limit is 1 s, so the first attempt ends before any
  // header. The fault is then used up and the second attempt succeeds.
  sim.AddFault({.endpoint = "get", .delay_ms = 1500});
  ASSERT_TRUE(PullData(settings, rest, Local("f.json").string()));
  EXPECT_EQ(ReadFile(Local("f.json")), "x\n");
  // Exactly one pause of five seconds was requested; the fake clock records it.
  EXPECT_THAT(clock.Sleeps(), ElementsAre(std::chrono::seconds(5)));
}

TEST_F(DownloadTest, TimeoutWhileCopyingIsNotRepeated) {
  settings.zorvik_connection_timeout = 1;
  sim.SetFeedContent(std::string(4000, 'x'));
  // Four pieces of 1000 bytes with 400 ms between them take at least 1.2 s. The headers come in
  // time, but the limit of 1 s runs out during the copy.
  sim.AddFault({.endpoint = "get", .trickle_bytes = 1000, .trickle_delay_ms = 400});
  auto pulled = PullData(settings, rest, Local("f.json").string());
  ASSERT_FALSE(pulled.has_value());
  EXPECT_THAT(pulled.error().message(), StartsWith("dumping Zorvik feed: "));
  EXPECT_EQ(sim.RequestsTo("GET", "/feeds/download/full").size(), 1u);
  EXPECT_TRUE(clock.Sleeps().empty());
}

TEST_F(DownloadTest, AStalledDownloadStopsAlsoWithoutATimeLimit) {
  // Stall windows shrunk as for the end-to-end tests: 60 s become about two.
  rest::RestClient scaled{clock, stderr, 0.02};
  // Zero switches the overall time limit off, so only the stall check can end this download.
  settings.zorvik_connection_timeout = 0;
  sim.SetFeedContent(std::string(100, 'x'));
  // One byte every 4 s leaves gaps longer than the shortened stall window. Without the check, the
  // 100 bytes would take more than six minutes (99 gaps of 4 s are 396 s).
  sim.AddFault({.endpoint = "get", .trickle_bytes = 1, .trickle_delay_ms = 4000});
  auto pulled = PullData(settings, scaled, Local("f.json").string());
  ASSERT_FALSE(pulled.has_value());
  EXPECT_THAT(pulled.error().message(), StartsWith("dumping Zorvik feed: "));
  EXPECT_THAT(Names(Local("")), ::testing::IsEmpty());
}

}  // namespace
}  // namespace zf::zorvik
