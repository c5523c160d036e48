// zorvik-feedgen: the same seed gives the same files, the mix follows the options, every
// well-formed line is a record the feed reader accepts, and the tenant file fits the feed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/subprocess.h"
#include "support/zorvik_sim_harness.h"

namespace zf::testing {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;
using ::testing::HasSubstr;

constexpr char kNow[] = "2025-01-10T12:00:00Z";
// The same moment as kNow in a form that can be compared. Change both together, or the expiration
// counts no longer match the summary.
const sys_seconds kNowTime = sys_days(2025y / 1 / 10) + 12h;

// Binary mode keeps CR LF as it is on every platform, which the line-end counts and the byte
// comparisons need. A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file's lines without their line ends; `crlf` counts those ending in CR LF.
std::vector<std::string> SplitLines(const std::string& text, int* crlf = nullptr) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line end still counts, while a final line end adds no empty line:
    // "a\r\nb" and "a\r\nb\n" both give "a" and "b" with one CR LF.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      if (crlf != nullptr) ++*crlf;
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string Lower(std::string text) {
  // The cast is needed because tolower is undefined for negative values, which a plain char can
  // have.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The text with every digit shown as 9: the layout of a time stamp.
std::string Shape(std::string text) {
  // Turns 2025-01-10T12:00:00Z into 9999-99-99T99:99:99Z, so all times in one layout become a
  // single entry when collected in a set.
  for (char& c : text) c = std::isdigit(static_cast<unsigned char>(c)) ? '9' : c;
  return text;
}

// The expiration layouts the generator writes, as a point in time.
std::optional<sys_time<milliseconds>> ParseTime(const std::string& text) {
  int y, mo, d, h = 0, mi = 0, s = 0, n = 0;
  // %n stores how many characters were read and is not included in the returned count, so a full
  // match is 3. n then marks where the rest of the text begins.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3) return std::nullopt;
  sys_time<milliseconds> at = sys_days(year(y) / mo / d);
  std::string rest = text.substr(static_cast<std::size_t>(n));
  // A date alone means midnight UTC.
  if (rest.empty()) return at;
  // The + 1 steps over the separator, whichever character it is. n is written again and now counts
  // from behind that separator, which is why the zone starts at 1 + n.
  if (std::sscanf(rest.c_str() + 1, "%2d:%2d:%2d%n", &h, &mi, &s, &n) != 3) return std::nullopt;
  at += hours(h) + minutes(mi) + seconds(s);
  std::string zone = rest.substr(1 + static_cast<std::size_t>(n));
  if (zone.starts_with(".")) {
    // In ".123456Z" the first non-digit is at 7, so there are 6 digits. The first three give 123
    // ms, the others are dropped, and the zone left over is "Z".
    std::size_t digits = zone.find_first_not_of("0123456789", 1) - 1;
    at += milliseconds(std::stoi(zone.substr(1, 3)));
    zone = zone.substr(1 + digits);
  }
  // Such a clock runs two hours ahead of UTC, so the offset is taken off to get UTC.
  if (zone == "+02:00") return at - hours(2);
  // A time without a zone is read as UTC only in the layout with a space. 2025-01-10 12:00:00 is
  // readable, the same text with a T is not.
  if (zone == "Z" || (zone.empty() && rest[0] == ' ')) return at;
  return std::nullopt;
}

// A line that the feed reader takes as a record: an object whose members have the right
// kinds and whose expiration, if any, is readable.
bool IsReadableRecord(const std::string& line) {
  // With false as third argument a syntax error gives a discarded value and no exception, so
  // malformed lines can simply be counted.
  Json json = Json::parse(line, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return false;
  // A missing or null list is fine; only another kind of value, such as a string, makes the line
  // malformed.
  for (const char* list : {"tags", "platforms", "host_groups"}) {
    if (json.contains(list) && !json[list].is_null() && !json[list].is_array()) return false;
  }
  // Only a text is parsed. A record with no expiration or a null one is still readable.
  if (json.contains("expiration") && json["expiration"].is_string()) {
    return ParseTime(json["expiration"].get<std::string>()).has_value();
  }
  return true;
}

// Keeps the directory of one generator run together with the summary it reported. feed() and
// tenant() read the files anew on each call, so the object must live as long as they are needed.
struct Generated {
  TempDir dir;
  Json summary;
  std::string feed() const { return ReadFile(dir.path() / "feed.json"); }
  std::string tenant() const { return ReadFile(dir.path() / "tenant.json"); }
};

// Runs the generator in a new directory and returns the files with the summary. The arguments are
// taken by value, so the options added here do not show up in the caller's list, which several
// tests pass again.
std::unique_ptr<Generated> Generate(std::vector<std::string> args, bool tenant = false) {
  auto out = std::make_unique<Generated>();
  args.push_back("--output=" + (out->dir.path() / "feed.json").string());
  if (tenant) args.push_back("--tenant=" + (out->dir.path() / "tenant.json").string());
  // Fixes the current time unless the test gives its own, so that runs at different moments give
  // equal files and expirations can be compared with kNowTime.
  if (std::none_of(args.begin(), args.end(), [](auto& a) { return a.starts_with("--now"); })) {
    args.push_back(std::string("--now=") + kNow);
  }
  out->summary = RunZorvikFeedgen(args);
  return out;
}

TEST(ZorvikFeedgenTest, SameSeedSameBytesAndTheTenantLeavesTheFeedAlone) {
  const std::vector<std::string> args{"--lines=3000", "--seed=42", "--malformed-share=0.02",
                                      "--crlf-share=0.1", "--duplicate-share=0.05"};
  auto first = Generate(args, /*tenant=*/true);
  auto second = Generate(args, /*tenant=*/true);
  // Compared inside EXPECT_TRUE, so a failure does not print two whole files.
  EXPECT_TRUE(first->feed() == second->feed());
  EXPECT_TRUE(first->tenant() == second->tenant());
  EXPECT_EQ(first->summary, second->summary);

  // Neither leaving out the tenant file nor changing its options may alter the feed. A tenant step
  // that took random numbers meant for the feed would show up in these comparisons.
  auto without_tenant = Generate(args);
  EXPECT_TRUE(first->feed() == without_tenant->feed());
  std::vector<std::string> other_tenant = args;
  other_tenant.push_back("--tenant-overlap=0.9");
  other_tenant.push_back("--tenant-extra=50");
  EXPECT_TRUE(first->feed() == Generate(other_tenant, true)->feed());

  std::vector<std::string> other_seed = args;
  // Relies on the seed being the second entry of args.
  other_seed[1] = "--seed=43";
  EXPECT_FALSE(first->feed() == Generate(other_seed)->feed());
}

TEST(ZorvikFeedgenTest, MixFollowsTheSharesAndTheSummaryCountsExactly) {
  // At 20000 lines chance moves a share of 0.3 by about 0.003 (one standard deviation), so the
  // tolerance of 0.015 used below is wide enough for every share here.
  auto gen = Generate({"--lines=20000", "--seed=9", "--malformed-share=0.05", "--crlf-share=0.1",
                       "--duplicate-share=0.05", "--revoke-share=0.1", "--upper-type-share=0.05",
                       "--unknown-severity-share=0.05"});
  std::string text = gen->feed();
  int crlf = 0;
  auto lines = SplitLines(text, &crlf);
  ASSERT_EQ(lines.size(), 20000u);
  ASSERT_EQ(text.back(), '\n');
  const Json& summary = gen->summary;

  const std::set<std::string> kLevels{"informational", "low", "medium", "high", "critical"};
  std::map<std::string, int> by_type;
  std::set<std::string> values;
  int malformed = 0, records = 0, upper = 0, revoke = 0, duplicates = 0, unknown_severity = 0;
  int duplicate_tags = 0, duplicate_platforms = 0, awkward = 0;
  std::size_t bytes = 0;
  for (const auto& line : lines) {
    // The 1 is for the line feed. A CR has already been taken off and is not included in the
    // average length.
    bytes += line.size() + 1;
    ASSERT_LT(line.size(), 65535u);
    // Malformed lines are left out of all tallies after this point, which is why the shares below
    // are taken of records, and only malformed and crlf of all 20000 lines.
    if (!IsReadableRecord(line)) {
      ++malformed;
      continue;
    }
    ++records;
    Json rec = Json::parse(line);
    std::string type = rec["type"].get<std::string>();
    by_type[Lower(type)]++;
    upper += type != Lower(type);
    // The type is written wholly in one case, never mixed.
    EXPECT_TRUE(type == Lower(type) || type == Upper(type)) << type;
    EXPECT_EQ(rec["source"], "Zorvik_CSFALCONAPIV1");
    revoke += rec.value("instructionFeeder", "") == "REVOKE";
    // insert reports false for a value seen before. Letter case is ignored, as a repeated value
    // may come back in upper case.
    duplicates += !values.insert(Lower(rec["value"].get<std::string>())).second;
    // A record with no severity gives an empty text, which is not in the list, so it counts as
    // unknown too.
    unknown_severity += !kLevels.contains(Lower(rec.value("severity", "")));
    // If the member is missing, the lookup adds it as null, so it is skipped here like a null
    // list.
    if (rec["tags"].is_array()) {
      auto list = rec["tags"].get<std::vector<std::string>>();
      // A set drops repeats, so it is smaller than the list exactly when some tag occurs twice.
      duplicate_tags += std::set<std::string>(list.begin(), list.end()).size() < list.size();
    }
    if (rec["platforms"].is_array()) {
      auto list = rec["platforms"].get<std::vector<std::string>>();
      duplicate_platforms += std::set<std::string>(list.begin(), list.end()).size() < list.size();
    }
    std::string description = rec.value("description", "");
    // Looks for characters that need escaping: quote, backslash and tab in JSON, < and & in
    // markup.
    awkward += description.find_first_of("\"\\<&\t") != std::string::npos;
  }
  // Exact agreement with the summary ...
  EXPECT_EQ(summary["lines"], 20000);
  EXPECT_EQ(summary["malformed"], malformed);
  EXPECT_EQ(summary["records"], records);
  EXPECT_EQ(summary["crlf"], crlf);
  EXPECT_EQ(summary["upper_type"], upper);
  EXPECT_EQ(summary["revoke"], revoke);
  EXPECT_EQ(summary["duplicates"], duplicates);
  EXPECT_EQ(summary["distinct_values"], values.size());
  EXPECT_EQ(summary["unknown_severity"], unknown_severity);
  EXPECT_EQ(summary["by_type"], Json(by_type));
  // ... and with the options, within sampling noise.
  auto near = [](double count, double total, double share) {
    // An absolute difference: for a share of 0.05 anything between 0.035 and 0.065 passes.
    return std::abs(count / total - share) < 0.015;
  };
  EXPECT_TRUE(near(malformed, 20000, 0.05)) << malformed;
  EXPECT_TRUE(near(crlf, 20000, 0.1)) << crlf;
  EXPECT_TRUE(near(upper, records, 0.05)) << upper;
  EXPECT_TRUE(near(revoke, records, 0.1)) << revoke;
  EXPECT_TRUE(near(duplicates, records, 0.05)) << duplicates;
  EXPECT_TRUE(near(unknown_severity, records, 0.05)) << unknown_severity;
  // The mix expected when no --types option is given; the shares add up to 1.
  const std::map<std::string, double> weights{{"sha256", 0.3}, {"md5", 0.1},
                                              {"domain", 0.3}, {"ipv4", 0.15},
                                              {"ipv6", 0.05},  {"all_subdomains", 0.1}};
  for (const auto& [type, share] : weights) {
    EXPECT_TRUE(near(by_type[type], records, share)) << type << " " << by_type[type];
  }
  EXPECT_GT(duplicate_tags, 0);
  EXPECT_GT(duplicate_platforms, 0);
  EXPECT_GT(awkward, 0);
  double average = static_cast<double>(bytes) / 20000;
  EXPECT_GT(average, 300);
  EXPECT_LT(average, 500);
}

TEST(ZorvikFeedgenTest, ValuesFitTheirTypesAndExpirationsFallWhereTheSummarySays) {
  // The three shares leave 0.5 for expirations further ahead. No malformed lines are asked for,
  // and the loop uses the parse that throws, so a single one would fail the test.
  auto gen = Generate({"--lines=6000", "--seed=3", "--past-expiration-share=0.2",
                       "--near-expiration-share=0.2", "--no-expiration-share=0.1"});
  // MatchesRegex compares the whole text, so these fix the length as well. IPv6 must come as eight
  // groups without "::", and the IPv4 pattern does not check that a part is at most 255.
  const std::map<std::string, std::string> kPattern{
      {"sha256", "[0-9a-f]{64}"},
      {"md5", "[0-9a-f]{32}"},
      {"ipv4", "([0-9]{1,3}\\.){3}[0-9]{1,3}"},
      {"ipv6", "([0-9a-f]{1,4}:){7}[0-9a-f]{1,4}"},
      {"domain", "([a-z]+\\.)?[a-z]+-[0-9a-z]+\\.[a-z]+"},
      {"all_subdomains", "([a-z]+\\.)?[a-z]+-[0-9a-z]+\\.[a-z]+"}};
  int past = 0, soon = 0, later = 0, none = 0;
  std::set<std::string> layouts;
  for (const auto& line : SplitLines(gen->feed())) {
    Json rec = Json::parse(line);
    std::string type = Lower(rec["type"].get<std::string>());
    ASSERT_TRUE(kPattern.contains(type)) << type;
    // Repeated values may come in upper case.
    EXPECT_THAT(Lower(rec["value"].get<std::string>()), ::testing::MatchesRegex(kPattern.at(type)));
    if (!rec.contains("expiration") || rec["expiration"].is_null()) {
      ++none;
      continue;
    }
    std::string text = rec["expiration"].get<std::string>();
    auto at = ParseTime(text);
    ASSERT_TRUE(at) << text;
    layouts.insert(Shape(text));
    // An expiration at exactly kNowTime counts as near, not past. The near range ends before
    // 2025-01-13T10:00:00Z, 70 hours later, and that moment itself already counts as future.
    if (*at < kNowTime) {
      ++past;
    } else if (*at < kNowTime + 70h) {
      ++soon;
    } else {
      ++later;
    }
  }
  EXPECT_EQ(gen->summary["expiration_past"], past);
  EXPECT_EQ(gen->summary["expiration_near"], soon);
  EXPECT_EQ(gen->summary["expiration_future"], later);
  EXPECT_EQ(gen->summary["expiration_none"], none);
  EXPECT_GE(layouts.size(), 4u);  // mostly .mmmZ, now and then another readable layout
}

TEST(ZorvikFeedgenTest, TenantOverlapsTheFeedAsAsked) {
  auto gen = Generate({"--lines=5000", "--seed=11", "--revoke-share=0.1", "--duplicate-share=0.02",
                       "--tenant-overlap=0.4", "--tenant-extra=500", "--tenant-owned-share=0.7",
                       "--tenant-expired-share=0.1"},
                      /*tenant=*/true);
  std::map<std::string, bool> feed_revoked;  // lower-cased value -> revoked
  for (const auto& line : SplitLines(gen->feed())) {
    Json rec = Json::parse(line);
    // A value that occurs again overwrites the earlier entry, so the last line decides whether it
    // counts as revoked.
    feed_revoked[Lower(rec["value"].get<std::string>())] =
        rec.value("instructionFeeder", "") == "REVOKE";
  }
  std::set<std::string> ids, keys;
  int owned = 0, expired = 0, overlap = 0, overlap_owned = 0, overlap_revoked = 0;
  auto tenant_lines = SplitLines(gen->tenant());
  for (const auto& line : tenant_lines) {
    Json ioc = Json::parse(line);
    for (const char* member : {"id", "type", "value", "source", "action", "severity", "platforms",
                               "host_groups", "applied_globally", "tags", "expired", "deleted",
                               "created_on", "created_by", "modified_on", "modified_by"}) {
      ASSERT_TRUE(ioc.contains(member)) << member << " in " << line;
    }
    EXPECT_THAT(ioc["id"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_TRUE(ids.insert(ioc["id"].get<std::string>()).second);
    std::string type = ioc["type"].get<std::string>();
    std::string value = Lower(ioc["value"].get<std::string>());
    EXPECT_EQ(type, Lower(type));
    // Type and value together must be unique in the tenant, ignoring the case of the value. The
    // ids are checked for repeats separately.
    EXPECT_TRUE(keys.insert(type + ":" + value).second) << "duplicate " << line;
    bool is_owned = ioc["source"] == "Zorvik_CSFALCONAPIV1";
    owned += is_owned;
    if (ioc.contains("expiration")) {
      auto at = ParseTime(ioc["expiration"].get<std::string>());
      ASSERT_TRUE(at);
      // The flag has to agree with the time: set exactly when the expiration lies before kNowTime.
      // Without an expiration it must be false.
      EXPECT_EQ(ioc["expired"].get<bool>(), *at < kNowTime) << line;
    } else {
      EXPECT_FALSE(ioc["expired"].get<bool>());
    }
    expired += ioc["expired"].get<bool>();
    // Matched by value alone, since the feed map holds no types.
    auto in_feed = feed_revoked.find(value);
    if (in_feed != feed_revoked.end()) {
      ++overlap;
      overlap_owned += is_owned;
      overlap_revoked += in_feed->second;
    }
  }
  const Json& summary = gen->summary;
  EXPECT_EQ(summary["tenant"], tenant_lines.size());
  EXPECT_EQ(summary["tenant_owned"], owned);
  EXPECT_EQ(summary["tenant_other_source"], tenant_lines.size() - owned);
  EXPECT_EQ(summary["tenant_expired"], expired);
  EXPECT_EQ(summary["tenant_overlap"], overlap);
  EXPECT_EQ(summary["tenant_overlap_owned"], overlap_owned);
  EXPECT_EQ(summary["tenant_overlap_revoked"], overlap_revoked);
  // The extra indicators must not share a value with the feed, so what is left after the overlap
  // is exactly the 500 asked for.
  EXPECT_EQ(tenant_lines.size() - overlap, 500u);
  double distinct = summary["distinct_values"].get<double>();
  // The overlap is a share of the distinct feed values, not of lines or of the tenant. With about
  // 4900 distinct values that is some 1960, and the tenant has about 2460 entries with the extra
  // ones.
  EXPECT_NEAR(overlap / distinct, 0.4, 0.03);
  EXPECT_NEAR(owned / static_cast<double>(tenant_lines.size()), 0.7, 0.03);
  EXPECT_NEAR(expired / static_cast<double>(tenant_lines.size()), 0.1, 0.02);
  EXPECT_GT(overlap_revoked, 0);
}

TEST(ZorvikFeedgenTest, LineEndsAndEmptyFeeds) {
  auto empty = Generate({"--lines=0"});
  // No lines means an empty file, without even a line end.
  EXPECT_EQ(empty->feed(), "");
  EXPECT_EQ(empty->summary["lines"], 0);

  // Only the last line end is left out, so five lines have four.
  auto open_end = Generate({"--lines=5", "--no-final-newline"});
  std::string text = open_end->feed();
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);

  auto all_crlf = Generate({"--lines=50", "--crlf-share=1"});
  text = all_crlf->feed();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
  // The first line feed must be the second byte of the first CR LF, so the first line cannot end
  // in a bare line feed. The summary count speaks for the other lines.
  EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
  EXPECT_EQ(all_crlf->summary["crlf"], 50);
}

TEST(ZorvikFeedgenTest, TypeWeightsAndSourceAreHonoured) {
  // Weights are relative: 3 out of 1 + 3 makes md5 0.75 of the records, and types not listed do
  // not occur. With no upper-case types the names can be counted without lowering them.
  auto gen = Generate({"--lines=400", "--types=ipv6=1,md5=3", "--source=Other_Feed",
                       "--upper-type-share=0", "--duplicate-share=0"});
  std::map<std::string, int> by_type;
  for (const auto& line : SplitLines(gen->feed())) {
    Json rec = Json::parse(line);
    by_type[rec["type"].get<std::string>()]++;
    EXPECT_EQ(rec["source"], "Other_Feed");
  }
  EXPECT_EQ(by_type.size(), 2u);
  EXPECT_NEAR(by_type["md5"] / 400.0, 0.75, 0.08);
}

TEST(ZorvikFeedgenTest, RejectedCommandLinesExitWithTwo) {
  // Each command line comes with a text that its error message must contain. Some values are wrong
  // only on a closer look: 2025-02-30 has the right layout but is no date, and two shares of 0.6
  // are each valid but make 1.2 together.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--lines=-1"}, "--lines"},
      {{"--lines=ten"}, "--lines"},
      {{"--types=sha1=3"}, "--types"},
      {{"--types=md5=0"}, "--types"},
      {{"--revoke-share=1.5"}, "--revoke-share"},
      {{"--now=yesterday"}, "--now"},
      {{"--now=2025-02-30"}, "--now"},
      {{"--past-expiration-share=0.6", "--near-expiration-share=0.6"}, "add up"},
      {{"--tenant=-"}, "standard output"},
      {{"--colour"}, "unknown option --colour"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessOptions options;
    options.args = args;
    // Started directly and not through RunZorvikFeedgen(), since the exit code and both output
    // streams are checked.
    auto result = RunProcess(ZorvikFeedgenBinary(), options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_THAT(result.err, HasSubstr(message));
    // The complaint goes to standard error only, so a reader of standard output is not given half
    // a result.
    EXPECT_EQ(result.out, "");
  }
  // Asking for help is no error: the text goes to standard output and the exit code is 0.
  ProcessOptions help;
  help.args = {"--help"};
  auto result = RunProcess(ZorvikFeedgenBinary(), help);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.out, HasSubstr("--tenant-overlap"));
}

}  // namespace
}  // namespace zf::testing
