#include "crowdstrike/ioc_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace zf::crowdstrike {
namespace {

IOCModel Ioc(std::string value, std::string type = "domain") {
  IOCModel ioc;
  ioc.value = std::move(value);
  ioc.type = std::move(type);
  return ioc;
}

TEST(IocStoreTest, KeysIgnoreCase) {
  IocStore store;
  store.Add(Ioc("Evil.COM"));
  ASSERT_TRUE(store.Get("evil.com").has_value());
  EXPECT_EQ(store.Get("evil.com")->value, "Evil.COM");
  store.Add(Ioc("EVIL.com", "ipv4"));
  EXPECT_EQ(store.Len(), 1u);
  EXPECT_EQ(store.Get("eViL.cOm")->value, "EVIL.com");
  EXPECT_EQ(store.Get("evil.com")->type, "ipv4");
  store.Add(
      Ioc("\xC4\xB0"
          "stanbul"));
  EXPECT_NE(store.Find("ISTANBUL"), nullptr);
  // Invalid bytes all read as U+FFFD, so these share one key.
  store.Add(Ioc("x\xFF"));
  EXPECT_NE(store.Find("X\xFE"), nullptr);
  EXPECT_NE(store.Find("x\xEF\xBF\xBD"), nullptr);
  EXPECT_EQ(store.Find("evil.co"), nullptr);
  EXPECT_EQ(store.Find("evil.comm"), nullptr);
  EXPECT_EQ(store.Len(), 3u);
}

// ASCII keys are hashed eight bytes at a time and others rune by rune: keys that are equal
// once lower-cased must meet whichever way each one is hashed.
TEST(IocStoreTest, KeysMeetAcrossAsciiAndOtherText) {
  IocStore store;
  store.Add(Ioc("Kilo.Example.COM"));          // 16 bytes: two whole words
  store.Add(Ioc("AZaz@[`{09.long-key-here"));  // letters next to the bytes around A-Z
  store.Add(Ioc("\xE2\x84\xAA"));              // KELVIN SIGN, lower-cases to "k"
  EXPECT_NE(store.Find("\xE2\x84\xAAilo.example.com"), nullptr);
  EXPECT_NE(store.Find("kILO.EXAMPLE.COM"), nullptr);
  EXPECT_NE(store.Find("azAZ@[`{09.LONG-KEY-HERE"), nullptr);
  EXPECT_EQ(store.Find("az@@@[`{09.long-key-here"), nullptr);
  EXPECT_EQ(store.Find("azaz`[`{09.long-key-here"), nullptr);
  EXPECT_NE(store.Find("K"), nullptr);
  EXPECT_NE(store.Find("k"), nullptr);
  EXPECT_EQ(store.Find("k "), nullptr);
}

TEST(IocStoreTest, HoldsCopies) {
  IocStore store;
  IOCModel original = Ioc("a");
  original.tags = std::vector<std::string>{"t"};
  store.Add(original);
  original.tags->push_back("changed");
  std::optional<IOCModel> copy = store.Get("A");
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->tags->size(), 1u);
  copy->value = "other";
  EXPECT_EQ(store.Find("a")->value, "a");
}

// Records are kept packed; every field, and absent against empty, must come back as it went in.
TEST(IocStoreTest, RecordsComeBackFieldForField) {
  IOCModel full = Ioc("Evil.Example", "domain");
  full.action = "detect";
  full.applied_globally = false;
  static constexpr char kOdd[] = "quote \" nul \0 and \xE2\x80\xA8";
  full.description = std::string(kOdd, sizeof kOdd - 1) + std::string(200, 'd');
  full.expiration = DateTime{1735689600, 123456789, -7200};
  full.host_groups = std::vector<std::string>{};
  full.metadata = APIMetadataReqV1{"a.exe"};
  full.mobile_action = "prevent";
  full.platforms = std::vector<std::string>{"windows", "", "linux"};
  full.severity = "HIGH";
  full.source = "Zorvik_CSFALCONAPIV1";
  full.tags = std::vector<std::string>{"Zorvik_CSFALCONAPIV1", std::string(300, 't')};
  full.id = "abc";
  full.device_count = -5;
  full.expired = true;
  full.deleted = false;
  full.from_parent = true;
  full.created_on = "";
  full.created_by = "me";
  full.modified_on = "2024-01-01T00:00:00Z";
  full.modified_by = std::nullopt;
  full.instruction_feeder = "REVOKE";

  IOCModel bare = Ioc("bare", "");
  bare.metadata = APIMetadataReqV1{};
  bare.expiration = DateTime{};

  IocStore store;
  store.Add(full);
  store.Add(bare);
  store.Add(Ioc(""));
  ASSERT_NE(store.Find("evil.example"), nullptr);
  EXPECT_EQ(*store.Find("EVIL.EXAMPLE"), full);
  // Find reuses one record: nothing of the full record may show through the bare one.
  EXPECT_EQ(*store.Find("bare"), bare);
  EXPECT_EQ(*store.Find("evil.example"), full);
  EXPECT_EQ(store.Get("BARE"), bare);
  EXPECT_EQ(store.Get(""), Ioc(""));
  std::vector<IOCModel> walked;
  store.Iterate([&](IOCModel ioc) { walked.push_back(std::move(ioc)); });
  EXPECT_EQ(walked.size(), 3u);
  EXPECT_NE(std::find(walked.begin(), walked.end(), full), walked.end());
}

TEST(IocStoreTest, Remove) {
  IocStore store;
  store.Add(Ioc("A"));
  store.Add(Ioc("b"));
  store.Remove("a");
  store.Remove("missing");
  EXPECT_EQ(store.Len(), 1u);
  EXPECT_FALSE(store.Get("a").has_value());
  EXPECT_TRUE(store.Get("B").has_value());
}

TEST(IocStoreTest, RemoveFoundRemovesOnlyWhatTheLastFindFound) {
  IocStore store;
  for (const char* v : {"a", "b", "c"}) store.Add(Ioc(v));
  ASSERT_NE(store.Find("B"), nullptr);
  store.Remove("c");  // another record: the found one stays removable
  store.RemoveFound();
  EXPECT_FALSE(store.Get("b").has_value());
  store.RemoveFound();  // already gone: nothing more happens
  EXPECT_EQ(store.Len(), 1u);

  EXPECT_EQ(store.Find("missing"), nullptr);
  store.RemoveFound();  // nothing found: nothing removed
  EXPECT_EQ(store.Len(), 1u);
  ASSERT_NE(store.Find("a"), nullptr);
  store.Remove("A");  // the found record itself, by key
  store.Add(Ioc("d"));
  store.RemoveFound();
  EXPECT_EQ(store.Len(), 1u);
  ASSERT_NE(store.Find("d"), nullptr);
  store.Add(Ioc("e"));  // a change after Find: RemoveFound leaves everything alone
  store.RemoveFound();
  EXPECT_EQ(store.Len(), 2u);
  EXPECT_TRUE(store.Get("d").has_value());
}

TEST(IocStoreTest, IterateHandsOutEveryRecordOnceAsItsOwnCopy) {
  IocStore store;
  int calls = 0;
  store.Iterate([&](IOCModel) { ++calls; });
  EXPECT_EQ(calls, 0);
  for (int i = 0; i < 500; ++i) store.Add(Ioc("V" + std::to_string(i)));
  std::map<std::string, int> seen;
  store.Iterate([&](IOCModel ioc) {
    ++seen[ioc.value];
    ioc.value = "changed";
  });
  EXPECT_EQ(seen.size(), 500u);
  for (const auto& [value, count] : seen) EXPECT_EQ(count, 1) << value;
  EXPECT_EQ(store.Find("v7")->value, "V7");
}

TEST(IocStoreTest, ManyRecordsSurviveRehashing) {
  IocStore store;
  for (int i = 0; i < 20000; ++i) store.Add(Ioc("Host" + std::to_string(i) + ".Example"));
  for (int i = 0; i < 20000; i += 7) store.Add(Ioc("HOST" + std::to_string(i) + ".EXAMPLE"));
  EXPECT_EQ(store.Len(), 20000u);
  for (int i = 0; i < 20000; i += 7) {
    ASSERT_NE(store.Find("host" + std::to_string(i) + ".example"), nullptr);
    EXPECT_EQ(store.Find("host" + std::to_string(i) + ".example")->value,
              "HOST" + std::to_string(i) + ".EXAMPLE");
  }
}

// Removals in a full table move later records of a probe run back: every record left must stay
// findable, every removed one gone, whatever order adds, removes and lookups come in.
TEST(IocStoreTest, MixedAddsAndRemovalsMatchAReferenceSet) {
  IocStore store;
  std::map<std::string, std::string> expected;  // lower-cased key -> value as added
  std::uint32_t state = 12345;
  const auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int step = 0; step < 60000; ++step) {
    const std::string key = "h" + std::to_string(next() % 40) + ".example";
    switch (next() % 4) {
      case 0:
      case 1:
        store.Add(Ioc(key));
        expected[key] = key;
        break;
      case 2:
        store.Remove(key);
        expected.erase(key);
        break;
      default:
        if (store.Find(key) != nullptr) {
          // Removing another record may move the found one; it must stay removable.
          const std::string other = "h" + std::to_string(next() % 40) + ".example";
          store.Remove(other);
          store.RemoveFound();
          expected.erase(other);
          expected.erase(key);
          ASSERT_FALSE(store.Get(key).has_value()) << "step " << step;
        }
    }
    ASSERT_EQ(store.Len(), expected.size()) << "step " << step;
  }
  EXPECT_EQ(store.Len(), expected.size());
  for (int i = 0; i < 40; ++i) {
    const std::string key = "h" + std::to_string(i) + ".example";
    EXPECT_EQ(store.Get(key).has_value(), expected.count(key) == 1) << key;
  }
  std::size_t walked = 0;
  store.IterateInPlace([&](const IOCModel& record) {
    ++walked;
    EXPECT_EQ(expected.count(record.value), 1u) << record.value;
  });
  EXPECT_EQ(walked, expected.size());
}

// FindInto agrees with Find across rehashes and removals, whatever case the key is asked in;
// it fills the whole record and leaves it alone on a miss.
TEST(IocStoreTest, FindIntoAgreesWithTheStoredSet) {
  IocStore store;
  std::set<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "host" + std::to_string(i) + ".example";
    store.Add(Ioc(key));
    expected.insert(key);
    if (i % 3 == 0) {
      const std::string gone = "host" + std::to_string(i / 2) + ".example";
      store.Remove(gone);
      expected.erase(gone);
    }
  }
  ASSERT_EQ(store.Len(), expected.size());
  for (int i = 0; i < 10000; ++i) {
    const std::string key = "HOST" + std::to_string(i) + ".EXAMPLE";
    const std::string lower = "host" + std::to_string(i) + ".example";
    const bool held = expected.count(lower) == 1;
    IOCModel out = Ioc("previous");
    out.description = "left over";
    ASSERT_EQ(store.FindInto(key, out), held) << key;
    if (held) {
      EXPECT_EQ(out, *store.Find(lower)) << key;
    } else {
      EXPECT_EQ(out.value, "previous") << key;
    }
  }
}

// A nearly full small table: for every pair, removing one record after finding the other
// (which may move it within its probe run) leaves exactly the found one to RemoveFound.
TEST(IocStoreTest, TheFoundRecordStaysRemovableWhenAnotherIsRemoved) {
  IocStore store;
  std::vector<std::string> keys;
  for (int i = 0; i < 12; ++i) keys.push_back("k" + std::to_string(i) + ".example");
  for (const std::string& found : keys) {
    for (const std::string& other : keys) {
      if (other == found) continue;
      for (const std::string& key : keys) store.Add(Ioc(key));
      ASSERT_NE(store.Find(found), nullptr);
      store.Remove(other);
      store.RemoveFound();
      ASSERT_EQ(store.Len(), keys.size() - 2) << found << " after " << other;
      EXPECT_FALSE(store.Get(found).has_value()) << found << " after " << other;
      for (const std::string& key : keys) {
        if (key != found && key != other) {
          EXPECT_TRUE(store.Get(key).has_value()) << key;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zf::crowdstrike
