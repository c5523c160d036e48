// The default run on feeds with awkward lines: malformed, at and over the 64 KiB line limit,
// CR LF line ends, invalid UTF-8, repeated values and revocations. Each case names what the
// tenant holds afterwards and how every line that was not written is accounted for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "e2e_run/run_fixture.h"

namespace zf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A feed line of exactly `bytes` bytes before its line end, padded in its description.
std::string LineOfLength(const std::string& value, std::size_t bytes) {
  // The description starts empty but present, so the measured size already holds its key and
  // quotes and each padding character then adds exactly one byte.
  json line{{"type", "domain"}, {"value", value}, {"source", kTag}, {"description", ""}};
  const std::size_t base = line.dump().size();
  // The requested size must be at least the unpadded size: the subtraction is unsigned and would
  // wrap to a huge count otherwise. The letter d needs no JSON escaping, so it stays one byte in
  // the dump.
  line["description"] = std::string(bytes - base, 'd');
  std::string text = line.dump();
  EXPECT_EQ(text.size(), bytes);
  return text;
}

// Drops the last character unchecked, so the line must not be empty and must end in the newline
// that FeedLine puts there.
std::string WithoutNewline(std::string line) {
  line.pop_back();
  return line;
}

// The defaults describe a successful run on an empty tenant without errors, so a case names only
// what differs. The cases use designated initializers, which must follow the order of these
// fields.
struct FeedCase {
  std::string name{};
  std::string feed{};
  json tenant = json::array();
  int exit_code = 0;
  // Compared as a prefix, so a case can leave out the variable end of an error message.
  std::string msg = "IMPORT SUCCESSFUL";
  int unmarshal_errors = 0;  // "unmarshal:" error lines
  // A metric missing from the report is read as 0, so an expected 0 also holds when the key is
  // absent.
  std::map<std::string, int> metrics{};
  // Compared only when the expected exit code is 0; the aborted cases leave it empty.
  std::set<std::string> tenant_after{};
};

TEST_F(RunE2E, AwkwardFeedLines) {
  const std::string crlf = WithoutNewline(FeedLine("domain", "crlf1.example")) + "\r\n" +
                           WithoutNewline(FeedLine("domain", "crlf2.example")) + "\r\n";
  // In the malformed case the five errors are the empty line, the plain text, the object without
  // its closing brace, the tags given as a string and the unreadable expiration. At the limit,
  // 65535 bytes pass and 65536 do not; the CR counts, so 65535 bytes plus CR fail too. Among the
  // repeated values, Dup.example and dup.EXAMPLE are one indicator, so four lines give two
  // additions. Among the revocations only upper-case REVOKE deletes: the lower-case line is added
  // like the ADD line, which makes two additions.
  const std::vector<FeedCase> cases = {
      {.name = "malformed lines cost only themselves",
       .feed = FeedLine("domain", "good1.example") + "\n" +  // an empty line
               "not json at all\n" + R"({"type":"domain","value":"cut.example")" + "\n" +
               R"({"type":"domain","value":"tags.example","tags":"one"})" + "\n" +
               R"({"type":"domain","value":"exp.example","expiration":"next tuesday"})" + "\n" +
               FeedLine("domain", "good2.example"),
       .unmarshal_errors = 5,
       .metrics = {{"add_success", 2}},
       .tenant_after = {"good1.example", "good2.example"}},
      {.name = "CR LF line ends",
       .feed = crlf,
       .metrics = {{"add_success", 2}},
       .tenant_after = {"crlf1.example", "crlf2.example"}},
      {.name = "the longest line that fits",
       .feed = LineOfLength("long.example", 65535) + "\n" + FeedLine("domain", "short.example"),
       .metrics = {{"add_success", 2}},
       .tenant_after = {"long.example", "short.example"}},
      {.name = "a line one byte too long",
       .feed = FeedLine("domain", "first.example") + LineOfLength("long.example", 65536) + "\n",
       .exit_code = 1,
       .msg = "IMPORT ABORTED; error scanning file of Zorvik feed processing: "},
      {.name = "CR LF pushes a line over the limit",
       .feed = LineOfLength("long.example", 65535) + "\r\n",
       .exit_code = 1,
       .msg = "IMPORT ABORTED; error scanning file of Zorvik feed processing: "},
      {.name = "invalid UTF-8",
       .feed = R"({"type":"domain","value":"utf8.example","source":"Zorvik_CSFALCONAPIV1",)"
               "\"description\":\"bad \xff\xfe bytes \xc3\"}\n" +
               FeedLine("domain", "plain.example"),
       .metrics = {{"add_success", 2}},
       .tenant_after = {"plain.example", "utf8.example"}},
      {.name = "repeated values: the last line wins",
       .feed = FeedLine("domain", "Dup.example", {{"severity", "low"}}) +
               FeedLine("domain", "dup.EXAMPLE", {{"severity", "critical"}}) +
               FeedLine("domain", "twice.example") + FeedLine("domain", "twice.example"),
       .metrics = {{"add_success", 2}, {"add_duplicates", 0}},
       .tenant_after = {"dup.EXAMPLE", "twice.example"}},
      {.name = "revocations",
       .feed = FeedLine("domain", "owned.example", {{"instructionFeeder", "REVOKE"}}) +
               FeedLine("domain", "foreign.example", {{"instructionFeeder", "REVOKE"}}) +
               FeedLine("domain", "absent.example", {{"instructionFeeder", "REVOKE"}}) +
               FeedLine("domain", "lower.example", {{"instructionFeeder", "revoke"}}) +
               FeedLine("domain", "kept.example", {{"instructionFeeder", "ADD"}}),
       .tenant =
           json::array({TenantIndicator("t-owned", "domain", "owned.example"),
                        TenantIndicator("t-foreign", "domain", "foreign.example", "OtherVendor")}),
       .metrics = {{"add_success", 2},
                   {"d99__success", 1},
                   {"updates_otherSources", 1},
                   {"updates_updatedIocs", 0}},
       .tenant_after = {"foreign.example", "kept.example", "lower.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so both simulators and the log are reset to keep one case's
    // requests and entries out of the next one's checks.
    falcon.Reset();
    zorvik.Reset();
    std::filesystem::remove(Path("zorvik.log"));
    falcon.LoadTenant(c.tenant);
    const std::string uri = zorvik.SetFeedContent(c.feed);
    auto run = Run(std::chrono::seconds(30));
    // A timeout leaves the whole test, so the remaining cases are not run.
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.log;
    const json report = Report();
    EXPECT_THAT(report.value("msg", ""), StartsWith(c.msg));
    for (const auto& [key, value] : c.metrics) {
      EXPECT_EQ(report["metrics"].value(key, 0), value) << key;
    }
    EXPECT_EQ(
        std::count_if(run.entries.begin(), run.entries.end(),
                      [](const std::string& e) { return e.starts_with("error\tunmarshal:"); }),
        c.unmarshal_errors)
        << run.log;
    // A set hides a value stored twice; the add_success count covers that for the repeated values.
    std::set<std::string> values;
    for (const auto& ioc : falcon.Tenant()) values.insert(ioc["value"].get<std::string>());
    if (c.exit_code == 0) {
      EXPECT_EQ(values, c.tenant_after);
    } else {
      // Not even the valid line ahead of the overlong one leads to a request, so the whole feed
      // has to be scanned before the tenant is contacted.
      EXPECT_TRUE(falcon.RequestLog().empty()) << "the tenant is not touched";
    }
    // Checked for aborted runs as well as successful ones.
    EXPECT_FALSE(std::filesystem::exists(Path(uri))) << "a downloaded feed is deleted";
  }
}

}  // namespace
}  // namespace zf::e2e
