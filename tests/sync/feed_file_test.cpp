// Reading the feed file: line limit, line ends, bad lines, loading into the store.
#include "sync/feed_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zf::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class FeedFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir;

  std::string Write(const std::string& content, const std::string& name = "feed.json") {
    const std::string path = (dir.path() / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out. Binary mode keeps CR and LF bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Every line of the file, or the error that stopped the reading (as the last element,
  // prefixed with "ERROR ").
  std::vector<std::string> ReadLines(const std::string& content) {
    // Each call writes the same feed.json again, so the cases of a table do not see one another's
    // content.
    auto file = FeedFile::Open(Write(content));
    EXPECT_TRUE(file.has_value());
    std::vector<std::string> lines;
    while (true) {
      auto line = file->NextLine();
      // NextLine has three outcomes: an error, a line, or success without a value, which means the
      // end of the file. An error has to be told apart first, because only a successful result may
      // be looked into for a line.
      if (!line) {
        lines.push_back("ERROR " + line.error().message());
        break;
      }
      if (!line->has_value()) break;
      lines.emplace_back(**line);
    }
    return lines;
  }
};

TEST_F(FeedFileTest, LineEnds) {
  struct Case {
    std::string content;
    std::vector<std::string> want;
  };
  // One CR directly before the LF or before the end of the file belongs to the line end: "a\r\r\n"
  // keeps one of its two, and "a\rb\n" keeps the one in the middle. A lone LF is one empty line,
  // whereas an empty file has no lines at all.
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},
      {"a\r", {"a"}},
      {"\n", {""}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\n\r\n", {"a", ""}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.content));
    EXPECT_EQ(ReadLines(c.content), c.want);
  }
}

TEST_F(FeedFileTest, LineAndItsEndMustFitIn64KiB) {
  // With its LF this makes 65536 bytes, exactly 64 KiB, the longest line that is still accepted.
  const std::string max(65535, 'x');
  struct Case {
    std::string name;
    std::string content;
    std::vector<std::size_t> want_lengths;  // lengths of the lines read before the end or error
    bool want_error;
  };
  // The line end counts towards the limit: 65534 + CRLF is 65536 bytes and fits, 65535 + CRLF is
  // 65537 and does not. A last line without an end may still hold no more than 65535 bytes. Lines
  // before an overlong one are delivered, those after it are not.
  const std::vector<Case> cases = {
      {"65535 + LF", max + "\n", {65535}, false},
      {"65535 + LF twice", max + "\n" + max + "\n", {65535, 65535}, false},
      {"65536 + LF", max + "x\n", {}, true},
      {"65535 + CRLF", max + "\r\n", {}, true},
      {"65534 + CRLF", std::string(65534, 'x') + "\r\n", {65534}, false},
      {"last line of 65535 without end", "a\n" + max, {1, 65535}, false},
      {"last line of 65536 without end", "a\n" + max + "x", {1}, true},
      {"long line after short ones", "a\nb\n" + max + "xx\nc\n", {1, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = ReadLines(c.content);
    // The contents are made of a, b, c and x only, so a line read from the file cannot be mistaken
    // for the error entry.
    const bool got_error = !lines.empty() && lines.back().starts_with("ERROR ");
    EXPECT_EQ(got_error, c.want_error);
    if (got_error) {
      EXPECT_THAT(lines.back(), HasSubstr("line too long"));
      // The error entry goes, so that only the lengths of real lines are compared.
      lines.pop_back();
    }
    std::vector<std::size_t> lengths;
    for (const auto& l : lines) lengths.push_back(l.size());
    EXPECT_EQ(lengths, c.want_lengths);
  }
}

TEST_F(FeedFileTest, ManyLinesAcrossBufferBoundaries) {
  // The fixed seed gives the same content on every run. The raw generator output is used because
  // the standard fixes it, unlike the results of its distributions.
  std::mt19937 random(7);
  std::vector<std::string> want;
  std::string content;
  for (int i = 0; i < 400; ++i) {
    // Lengths run from 0 to 8999, far below the line limit, so that line ends fall at ever
    // different offsets and no line is refused.
    std::string line(random() % 9000, static_cast<char>('a' + i % 26));
    // The index makes each line unique, so a line lost, doubled or swapped shows up in the
    // comparison.
    line += std::to_string(i);
    content += line + (i % 3 == 0 ? "\r\n" : "\n");
    want.push_back(line);
  }
  EXPECT_EQ(ReadLines(content), want);
}

TEST_F(FeedFileTest, OpenAndReadFailures) {
  auto missing = FeedFile::Open((dir.path() / "missing.json").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "open " + (dir.path() / "missing.json").string() + ": no such file or directory");

  // Opening a directory succeeds; the failure comes with the first read, and its message names the
  // path just as the open error does.
  auto directory = FeedFile::Open(dir.str());
  ASSERT_TRUE(directory.has_value());
  auto line = directory->NextLine();
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().message(), "read " + dir.str() + ": is a directory");
}

class LoadFeedTest : public FeedFileTest {
 protected:
  testing::TestLogger log;
  config::Settings settings = config::DefaultSettings();
  crowdstrike::IocStore store;

  // Settings must be changed before this call, since they are applied while the records are
  // loaded. The store and the log are left for the test to inspect.
  Status Load(const std::string& content) {
    auto file = FeedFile::Open(Write(content));
    EXPECT_TRUE(file.has_value());
    return LoadFeed(*file, store, settings, log.logger);
  }
};

TEST_F(LoadFeedTest, StoresValidatedRecordsByLowerCasedValue) {
  settings.default_action = "prevent";
  // The first and third lines share the key evil.example, so three lines leave two entries, and
  // the later record replaces the earlier one whole: its spelling and its severity are the ones
  // found.
  ASSERT_TRUE(
      Load("{\"type\":\"domain\",\"value\":\"evil.example\",\"severity\":\"low\"}\r\n"
           "{\"type\":\"md5\",\"value\":\"0123\",\"tags\":[\"t\",\"t\"]}\n"
           "{\"type\":\"domain\",\"value\":\"EVIL.example\",\"severity\":\"high\"}"));
  EXPECT_EQ(store.Len(), 2u);
  auto domain = store.Get("evil.example");
  ASSERT_TRUE(domain.has_value());
  EXPECT_EQ(domain->value, "EVIL.example");
  EXPECT_EQ(domain->severity, "high");
  // The default "prevent" becomes "detect" for a domain, which shows that records are normalised
  // on their way into the store.
  EXPECT_EQ(domain->action, "detect");
  EXPECT_THAT(store.Get("0123")->tags.value(), ElementsAre("t"));
  // The warning counts lines (none of the three names a source), while the closing message counts
  // the two entries left in the store.
  EXPECT_THAT(log.captured->Entries(),
              ElementsAre(::testing::StartsWith("warn\t3 feed records named another source"),
                          "info\tread Iocs from import file 2"));
}

TEST_F(LoadFeedTest, EveryRecordCarriesTheSourceTagWhateverTheFeedSays) {
  ASSERT_TRUE(
      Load("{\"type\":\"md5\",\"value\":\"own\",\"source\":\"Zorvik_CSFALCONAPIV1\"}\n"
           "{\"type\":\"md5\",\"value\":\"foreign\",\"source\":\"OtherVendor\"}\n"
           "{\"type\":\"md5\",\"value\":\"none\"}\n"
           "{\"type\":\"md5\",\"value\":\"empty\",\"source\":\"\"}\n"));
  for (const char* value : {"own", "foreign", "none", "empty"}) {
    EXPECT_EQ(store.Get(value)->source, "Zorvik_CSFALCONAPIV1") << value;
  }
  // Only "own" names the expected source; the foreign, the absent and the empty one make the count
  // of 3.
  EXPECT_THAT(log.captured->Entries(),
              ElementsAre("warn\t3 feed records named another source or none; they are written "
                          "with the source Zorvik_CSFALCONAPIV1\t{\"count\": 3}",
                          "info\tread Iocs from import file 4"));
}

TEST_F(LoadFeedTest, BadLinesAreLoggedAndSkipped) {
  // Four lines fail: the empty one, the one that is not JSON, the tags that are no list and the
  // expiration that is no date. The last line is accepted, as unknown keys are ignored and VALUE
  // is taken as value.
  ASSERT_TRUE(
      Load("{\"type\":\"md5\",\"value\":\"a\"}\n"
           "\n"
           "not json\n"
           "{\"type\":\"md5\",\"value\":\"b\",\"tags\":\"not-a-list\"}\n"
           "{\"type\":\"md5\",\"value\":\"c\",\"expiration\":\"someday\"}\n"
           "{\"type\":\"md5\",\"value\":\"d\",\"unknown\":1,\"VALUE\":\"d\"}\n"));
  EXPECT_EQ(store.Len(), 2u);
  EXPECT_TRUE(store.Get("a").has_value());
  EXPECT_TRUE(store.Get("d").has_value());
  const auto entries = log.captured->Entries();
  // Four errors, one source warning for the two good records, and the closing message.
  ASSERT_EQ(entries.size(), 6u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_THAT(entries[i], StartsWith("error\tunmarshal:"));
    EXPECT_EQ(entries[i].back(), ' ') << "the message ends with a blank";
  }
  EXPECT_THAT(entries[4], StartsWith("warn\t2 feed records named another source or none"));
  EXPECT_EQ(entries[5], "info\tread Iocs from import file 2");
}

TEST_F(LoadFeedTest, EmptyFile) {
  ASSERT_TRUE(Load(""));
  EXPECT_EQ(store.Len(), 0u);
  EXPECT_THAT(log.captured->Entries(), ElementsAre("info\tread Iocs from import file 0"));
}

TEST_F(LoadFeedTest, OverlongLineEndsTheReadingKeepingEarlierRecords) {
  const std::string long_line = "{\"type\":\"md5\",\"value\":\"" + std::string(65536, 'x') + "\"}";
  auto loaded = Load("{\"type\":\"md5\",\"value\":\"a\"}\n" + long_line + "\n" +
                     "{\"type\":\"md5\",\"value\":\"b\"}\n");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_THAT(loaded.error().message(),
              StartsWith("error scanning file of Zorvik feed processing: "));
  EXPECT_THAT(loaded.error().message(), HasSubstr("line too long"));
  // Only a, read before the overlong line, is stored; b after it is never reached.
  EXPECT_EQ(store.Len(), 1u);
  // Neither the source warning nor the closing count is logged when the reading fails; the
  // returned error is the only report.
  EXPECT_THAT(log.captured->Entries(), IsEmpty());
}

}  // namespace
}  // namespace zf::sync
