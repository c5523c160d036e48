/*
 * Checks the table that ties each declared option to the code storing its value in Settings.
 * Sample values go through the entries' read functions, and the resulting Settings are compared as
 * wholes to see which options leave a mark. The declared defaults are then compared with what a
 * start through the fixture reads, and passed to CheckSettings with a captured log. The
 * comparisons rest on the equality of Settings, so a member left out of it would go unnoticed
 * here.
 */
#include "config/option_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "startup_fixture.h"
#include "support/log_capture.h"

namespace zf::config {
namespace {

using ::testing::IsEmpty;

// A value of the option's declared kind: "1"/1/true or "0"/0/false. Every conversion of the
// table turns the two into different members.
OptionValue Sample(const OptionDeclaration& option, bool one) {
  switch (option.kind) {
    case OptionKind::kText:
      return std::string(one ? "1" : "0");
    case OptionKind::kInt:
      return std::int64_t{one ? 1 : 0};
    case OptionKind::kBool:
      return one;
  }
  return false;
}

// Every option read as "1", except the option at `zero`, read as "0".
Settings ReadAllOnesExcept(std::size_t zero) {
  Settings settings;
  const auto& entries = OptionEntries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].read(Sample(entries[i].declaration, i != zero), settings);
  }
  return settings;
}

TEST(OptionEntriesTest, EveryOptionLandsInAMemberOfItsOwn) {
  const auto& entries = OptionEntries();
  // The loop indexes OptionTable() by position in OptionEntries(), so a length mismatch has to end
  // the test first.
  ASSERT_EQ(entries.size(), OptionTable().size());
  const Settings ones = ReadAllOnesExcept(entries.size());
  // If entries 2 and 5 wrote the same member, the "0" of entry 2 would be replaced by the "1" of
  // entry 5 and the result would equal the baseline. Only the earlier of such a pair fails, since
  // the "0" of the later one survives.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_TRUE(entries[i].read) << entries[i].declaration.name;
    EXPECT_EQ(entries[i].declaration.name, OptionTable()[i].name);
    // Unchanged: the option reaches no member, or a later option overwrites the same one.
    EXPECT_NE(ReadAllOnesExcept(i), ones) << entries[i].declaration.name;
  }
}

TEST(OptionEntriesTest, DefaultSettingsAreWhatAStartWithoutOptionsReads) {
  testing::StartupFixture f;
  const auto outcome = f.Init();
  // Fatal, because std::get below throws when Init() returned an ExitRequest.
  ASSERT_TRUE(std::holds_alternative<Started>(outcome));
  const Settings& read = std::get<Started>(outcome).settings;

  Settings expected = DefaultSettings();
  // What the fixture's config.ini sets.
  expected.logfile = f.LogPath();
  expected.log_to_console = false;
  expected.zorvik_api_key = "zk-test-key";
  expected.crowdstrike_client_id = "client-id";
  expected.crowdstrike_client_secret = "client-secret";
  // The path depends on the temporary directory, so it is only required to be non-empty and then
  // copied over, which keeps it from deciding the comparison.
  EXPECT_FALSE(read.config_file.empty());
  expected.config_file = read.config_file;
  EXPECT_TRUE(read == expected);
}

TEST(OptionEntriesTest, TheDeclaredDefaultsPassEveryCheckSilently) {
  testing::TestLogger log;
  EXPECT_TRUE(CheckSettings({}, DefaultSettings(), log.logger));
  EXPECT_THAT(log.captured->Entries(), IsEmpty());
}

TEST(OptionEntriesTest, OnlyOptionsWithoutADefaultAreRequired) {
  std::vector<std::string> required;
  for (const OptionEntry& entry : OptionEntries()) {
    if (!DeclaredDefault(entry.declaration)) required.push_back(entry.declaration.name);
  }
  EXPECT_THAT(required, ::testing::ElementsAre("zorvik.apiKey", "crowdstrike.clientID",
                                               "crowdstrike.clientSecret"));

  testing::TestLogger log;
  // Three names are passed but one error is logged: the check stops at the first, so the order of
  // the list decides which option is reported.
  EXPECT_FALSE(CheckSettings(required, DefaultSettings(), log.logger));
  EXPECT_THAT(log.captured->Entries(),
              ::testing::ElementsAre(
                  "error\tconfig parameter `zorvik.apiKey` missing; this parameter is required"));
}

}  // namespace
}  // namespace zf::config
