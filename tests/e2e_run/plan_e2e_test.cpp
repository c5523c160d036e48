// The plan run end to end: it reads what the default run reads, changes nothing, and its plan
// file lists what a default run on the same inputs then does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_fixture.h"

namespace zf::e2e {
namespace {

using ::testing::IsSubsetOf;
using ::testing::UnorderedElementsAreArray;

constexpr char kSha256[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr char kMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

class PlanE2E : public RunE2E {
 protected:
  // A tenant and a feed with every kind of change: expired, updated, held by another source,
  // inserted, revoked (owned, several copies, another type, another source, not in the tenant).
  void Arrange() {
    falcon.LoadTenant(json::array({
        TenantIndicator("t-other", "domain", "other.example", "OtherVendor"),
        TenantIndicator("t-typed", "domain", "Typed.Example"),
        TenantIndicator("t-same", "md5", kMd5),
        TenantIndicator("t-revoked", "domain", "revoked.example"),
        TenantIndicator("t-revoked-2", "domain", "REVOKED.example"),
        TenantIndicator("t-revoked-ipv4", "ipv4", "10.9.9.9"),
        TenantIndicator("t-revoked-type", "domain", "10.9.9.9"),
        TenantIndicator("t-other-revoked", "domain", "other-revoked.example", "OtherVendor"),
        TenantIndicator("t-expired", "ipv4", "10.0.0.1", kTag,
                        {{"expiration", "2001-01-01T00:00:00Z"}}),
        TenantIndicator("t-other-expired", "ipv4", "10.0.0.2", "OtherVendor",
                        {{"expiration", "2001-01-01T00:00:00Z"}}),
        TenantIndicator("t-stale", "domain", "stale.example"),
    }));
    const json revoke = {{"instructionFeeder", "REVOKE"}};
    feed = FeedLine("domain", "other.example") + FeedLine("all_subdomains", "typed.example") +
           FeedLine("md5", kMd5) + FeedLine("domain", "revoked.example", revoke) +
           FeedLine("ipv4", "10.9.9.9", revoke) + FeedLine("domain", "gone.example", revoke) +
           FeedLine("domain", "other-revoked.example", revoke) +
           FeedLine("domain", "new1.example") + FeedLine("ipv4", "1.2.3.4") +
           FeedLine("sha256", kSha256) + "not json\n";
    zorvik.SetFeedContent(feed);
  }

  std::vector<json> PlanLines() {
    std::vector<json> lines;
    std::istringstream in(ReadAll(Path("plan.jsonl")));
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  std::string feed;
};

// "action phase id" for deletes and updates, "insert type value" for inserts.
std::vector<std::string> Changes(const std::vector<json>& plan) {
  std::vector<std::string> out;
  for (const auto& c : plan) {
    if (c["action"] == "insert") {
      out.push_back("insert " + c["type"].get<std::string>() + " " + c["value"].get<std::string>());
    } else {
      out.push_back(c["action"].get<std::string>() + " " + c["id"].get<std::string>());
    }
  }
  return out;
}

// What falcon-sim received as writes, in the same form (phase numbers are not in requests).
std::vector<std::string> WritesReceived(const testing::FalconSim& falcon) {
  std::vector<std::string> out;
  for (const auto& entry : falcon.RequestLog("delete")) {
    for (const auto& [name, values] : entry["params"].items()) {
      if (name != "ids") continue;
      for (const auto& v : values) {
        std::istringstream ids(v.get<std::string>());
        for (std::string id; std::getline(ids, id, ',');) out.push_back("delete " + id);
      }
    }
  }
  for (const auto& entry : falcon.RequestLog("update")) {
    const json body = json::parse(entry["body"].get<std::string>());
    for (const auto& ioc : body["indicators"]) {
      out.push_back("update " + ioc["id"].get<std::string>());
    }
  }
  for (const auto& entry : falcon.RequestLog("create")) {
    const json body = json::parse(entry["body"].get<std::string>());
    for (const auto& ioc : body["indicators"]) {
      out.push_back("insert " + ioc["type"].get<std::string>() + " " +
                    ioc["value"].get<std::string>());
    }
  }
  return out;
}

TEST_F(PlanE2E, PlanChangesNothingAndListsWhatTheRunThenDoes) {
  Arrange();
  const json before = falcon.Tenant();
  args = {"--modes.plan=true", "--modes.planFile=" + Path("plan.jsonl").string()};
  ini["app"]["summaryFile"] = Path("summary.json").string();
  auto plan = Run();
  ASSERT_EQ(plan.exit_code, 0) << plan.log;

  // Nothing written: the tenant byte for byte, no write request, no status report.
  EXPECT_EQ(falcon.Tenant().dump(), before.dump());
  for (const char* endpoint : {"create", "update", "delete"}) {
    EXPECT_TRUE(falcon.RequestLog(endpoint).empty()) << endpoint;
  }
  EXPECT_TRUE(zorvik.TelemetryReports().empty());
  // Only phase 1's query and phase 2's walk.
  EXPECT_EQ(QueryFilters(),
            (std::vector<std::string>{"source:\"Zorvik_CSFALCONAPIV1\"+expired:\"true\"", ""}));
  EXPECT_THAT(
      (std::vector<std::string>{
          "info\trunning in plan mode: nothing will be changed",
          "info\tread Iocs from import file 10",
          "info\tplan: phase 1 would delete 1 expired Zorvik IOCs",
          "info\tplan: phase 2 would update 2 existing Zorvik IOCs; 2 feed entries are held by "
          "other sources and would be neither updated nor inserted",
          "info\tplan: phase 3 would insert 3 new IOCs (domain 1, ipv4 1, sha256 1)",
          "info\tplan: phase 4 would delete 3 revoked Zorvik IOCs of 7 owned IOCs seen in the "
          "tenant",
          "info\tPLAN COMPLETE"}),
      IsSubsetOf(plan.InfoAndErrors()));
  EXPECT_EQ(json::parse(ReadAll(Path("summary.json")))["mode"], "plan");

  const auto planned = PlanLines();
  for (const auto& c : planned) {
    EXPECT_TRUE(c.contains("phase") && c.contains("type") && c.contains("value") &&
                c.contains("reason"))
        << c;
  }
  EXPECT_THAT(Changes(planned), UnorderedElementsAreArray(std::vector<std::string>{
                                    "delete t-expired", "update t-typed", "update t-same",
                                    "insert domain new1.example", "insert ipv4 1.2.3.4",
                                    "insert sha256 " + std::string(kSha256), "delete t-revoked",
                                    "delete t-revoked-2", "delete t-revoked-ipv4"}));

  // The default run on the same inputs does exactly what the plan said.
  args.clear();
  auto run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.log;
  EXPECT_THAT(WritesReceived(falcon), UnorderedElementsAreArray(Changes(planned)));
}

TEST_F(PlanE2E, FailedReadEndsThePlanWithExitCodeOneAndNoPlanFile) {
  Arrange();
  args = {"--modes.plan=true", "--modes.planFile=" + Path("plan.jsonl").string()};
  falcon.AddFault({{"endpoint", "query"}, {"requests", {2}}, {"body", "malformed"}});
  auto plan = Run();
  EXPECT_EQ(plan.exit_code, 1) << plan.log;
  bool aborted = false;
  for (const auto& e : plan.entries) {
    aborted = aborted || e.starts_with("error\tPLAN ABORTED; error while unmarshalling IOC query");
  }
  EXPECT_TRUE(aborted) << plan.log;
  EXPECT_TRUE(zorvik.TelemetryReports().empty());
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(files, ::testing::Not(::testing::Contains(::testing::HasSubstr("plan"))));

  // A plan file that cannot be written is a failure of the plan run too.
  falcon.ClearFaults();
  args = {"--modes.plan=true", "--modes.planFile=" + Path("missing/plan.jsonl").string()};
  auto unwritable = Run();
  EXPECT_EQ(unwritable.exit_code, 1);
  EXPECT_TRUE(falcon.RequestLog("create").empty());
}

}  // namespace
}  // namespace zf::e2e
