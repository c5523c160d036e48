// The statistics workers over scripted device counts: what they count and log, whichever of
// them get a client, and that the queue is always drained.
#include "modes/stats_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/fake_tenant.h"
#include "support/log_capture.h"

namespace zf::modes {
namespace {

using testing::Row;

TEST(StatsWorker, CountsEveryIndicatorWhicheverWorkersHaveAClient) {
  struct Case {
    std::string name;
    std::set<int> refused;  // clients that cannot authenticate, numbered as made
    std::int64_t want_overall;
    std::int64_t want_unique;
    int want_queries;
    int want_client_errors;
    bool want_any_client;
  };
  // Four indicators: 3 devices, none, a failing query, 5 devices.
  const std::vector<Case> cases = {
      {"every worker has a client", {}, 8, 2, 4, 0, true},
      {"one worker has none: the other takes every indicator", {1}, 8, 2, 4, 1, true},
      {"no worker has one: the last drains the queue, counting what it drops",
       {1, 2},
       0,
       0,
       0,
       2,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zf::testing::TestLogger log;
    zf::testing::FakeTenant tenant;
    tenant.devices = {{"a.example", 3}, {"d.example", 5}};
    tenant.match_failures = {"c.example"};
    tenant.refused_clients = c.refused;
    const sync::QueriesFactory factory = tenant.Factory();
    crowdstrike::Metric metrics;
    const StatsWorkerDeps deps{factory, log.logger, metrics};
    StatsWorkerGroup group(2);
    // Smaller than the indicators: the pushes below wait for the workers (or the drain).
    ResourceQueue queue(1);
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) {
      workers.emplace_back([&] { StatsWorker(deps, group, queue, "search"); });
    }
    for (const char* value : {"a.example", "b.example", "c.example", "d.example"}) {
      EXPECT_TRUE(queue.Push(Row("", "domain", value)));
    }
    queue.Close();
    for (auto& worker : workers) worker.join();

    EXPECT_EQ(metrics.GetInt("search_overallMatches"), c.want_overall);
    EXPECT_EQ(metrics.GetInt("search_countOfUniqIocs"), c.want_unique);
    EXPECT_EQ(metrics.GetInt("search_countOfIoc"), 4);
    EXPECT_EQ(group.AnyClient(), c.want_any_client);
    int queries = 0;
    for (const auto& call : tenant.Calls()) queries += call.starts_with("match domain ") ? 1 : 0;
    EXPECT_EQ(queries, c.want_queries);
    int matches = 0;
    int query_errors = 0;
    int client_errors = 0;
    for (const auto& line : log.captured->Entries()) {
      if (line.starts_with("info\tMatch detected")) ++matches;
      if (line.starts_with("error\terror getting matches from crowdstrike")) ++query_errors;
      if (line.starts_with("error\terror creating crowdstrike client")) ++client_errors;
    }
    EXPECT_EQ(matches, c.want_unique);
    EXPECT_EQ(query_errors, c.want_queries > 0 ? 1 : 0);
    EXPECT_EQ(client_errors, c.want_client_errors);
  }
}

}  // namespace
}  // namespace zf::modes
