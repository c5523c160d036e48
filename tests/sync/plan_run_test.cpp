// The plan run against a scripted tenant: it reads what the run reads (phase 1's query, phase
// 2's walk) and logs what each phase would change, without a single delete or write.
#include "sync/plan_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_tenant.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "sync/query_filter.h"

namespace zf::sync {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::Row;

TEST(PlanFeed, LogsWhatEachPhaseWouldChangeAndChangesNothing) {
  zf::testing::TempDir dir;
  zf::testing::TestLogger log;
  rest::RestClient rest{log.clock};
  config::Settings settings;
  settings.search_bulk_size = 50;
  const std::string path = (dir.path() / "feed.json").string();
  settings.file = path;
  std::ofstream(path, std::ios::binary)
      << R"({"type":"domain","value":"a.example"})"
      << "\n"
      << R"({"type":"domain","value":"b.example"})"
      << "\n"
      << R"({"type":"domain","value":"c.example","instructionFeeder":"REVOKE"})"
      << "\n"
      << R"({"type":"domain","value":"d.example"})"
      << "\n";
  zf::testing::FakeTenant tenant;
  tenant.pages[ExpiredFilter()] = {
      {Row("x-1", "domain", "old.example"), Row("x-2", "domain", "other.example", "Other")}};
  // The expired row shows up in the walk too: the run would have deleted it by then.
  tenant.pages[""] = {{Row("x-1", "domain", "old.example"), Row("t-b", "domain", "b.example"),
                       Row("t-c", "domain", "c.example"),
                       Row("t-d", "domain", "d.example", "Other")}};
  Context ctx(settings, log.logger, log.clock, rest);

  ASSERT_TRUE(PlanFeed(ctx, path, tenant.Factory()));

  EXPECT_THAT(tenant.Calls(),
              ElementsAre("page expired_ 50 " + ExpiredFilter(), "page updates_ 50 "));
  const auto entries = log.captured->Entries();
  for (const char* line :
       {"plan: phase 1 would delete 1 expired Zorvik IOCs",
        "plan: phase 2 would update 1 existing Zorvik IOCs; 1 feed entries are held by other "
        "sources and would be neither updated nor inserted",
        "plan: phase 3 would insert 1 new IOCs (domain 1)",
        "plan: phase 4 would delete 1 revoked Zorvik IOCs of 2 owned IOCs seen in the tenant"}) {
    EXPECT_THAT(entries, Contains(std::string("info\t") + line));
  }
}

}  // namespace
}  // namespace zf::sync
