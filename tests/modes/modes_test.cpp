// The maintenance modes against a scripted tenant: the calls each makes, what it counts and
// logs, and how it fails.
#include "modes/modes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_tenant.h"
#include "support/log_capture.h"

namespace zf::modes {
namespace {

using ::testing::ElementsAre;
using testing::Row;

// Holds a tenant with three tagged rows on two pages, of which "f" comes from another source.
// Member order matters: the REST client takes the clock from the log, and the context, which is
// built from the members above it, comes last and so is destroyed first.
class ModesTest : public ::testing::Test {
 protected:
  zf::testing::TestLogger log;
  rest::RestClient rest{log.clock};
  config::Settings settings;
  zf::testing::FakeTenant tenant;
  std::unique_ptr<sync::Context> ctx;

  ModesTest() {
    settings.search_bulk_size = 50;
    settings.worker_threads = 2;
    tenant.pages[TaggedFilter()] = {
        {Row("a", "domain", "a.example"), Row("f", "domain", "f.example", "Other")},
        {Row("b", "md5", "b")}};
  }
  // Makes a new context on each call, so metrics start afresh. The previous context is destroyed,
  // and references to it must not be used afterwards.
  sync::Context& Ctx() {
    ctx = std::make_unique<sync::Context>(settings, log.logger, log.clock, rest);
    return *ctx;
  }
};

TEST_F(ModesTest, CleanUpDeletesTheOwnedRowsOfEachPage) {
  ASSERT_TRUE(DeleteTagged(Ctx(), tenant.Factory()));
  // The exact list also proves what does not happen: "f" gets no delete call and is counted as
  // skipped instead.
  EXPECT_THAT(tenant.Calls(), ElementsAre("page cleanup 50 " + TaggedFilter(), "delete cleanup a",
                                          "delete cleanup b"));
  EXPECT_EQ(ctx->metrics.GetInt("cleanup_success"), 2);
  EXPECT_EQ(ctx->metrics.GetInt("cleanup_skipped"), 1);
}

TEST_F(ModesTest, DumpLogsEveryRowAsJson) {
  ASSERT_TRUE(DumpTagged(Ctx(), tenant.Factory()));
  EXPECT_THAT(tenant.Calls(), ElementsAre("page dumpAll 50 " + TaggedFilter()));
  std::vector<std::string> ids;
  for (const auto& line : log.captured->Entries()) {
    if (!line.starts_with("info\tAPI entry\t")) continue;
    for (const char* id : {"a", "f", "b"}) {
      // The row is JSON text inside a JSON string field, so its quotes appear in the log with a
      // backslash before them, and the raw string searches for just that.
      if (line.find(fmt::format(R"(\"id\":\"{}\")", id)) != std::string::npos) ids.push_back(id);
    }
  }
  EXPECT_THAT(ids, ElementsAre("a", "f", "b"));
}

TEST_F(ModesTest, MatchCountsAndItsFailures) {
  struct Case {
    std::string name;
    std::set<int> refused;
    std::string want_error;  // empty: success
    std::int64_t want_checked;
  };
  // Clients are numbered in the order they are made: 1 does the paging, 2 and 3 belong to the two
  // workers set in the fixture. Changing the number of workers means changing the last case.
  const std::vector<Case> cases = {
      {"counts every listed indicator", {}, "", 3},
      {"no paging client",
       {1},
       "error creating crowdstrike client could not authenticate: bad "
       "credentials",
       0},
      {"no worker client: the listing is still drained",
       {2, 3},
       "no statistics worker could create a crowdstrike client; no match counts were read",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own tenant so that client numbers start again at 1; only the pages are
    // shared.
    zf::testing::FakeTenant counts;
    counts.pages = tenant.pages;
    counts.refused_clients = c.refused;
    counts.devices = {{"a.example", 4}};
    const Status status = CountMatches(Ctx(), counts.Factory());
    EXPECT_EQ(status ? "" : status.error().message(), c.want_error);
    // Without a paging client nothing is listed. Without worker clients the three rows are still
    // taken off the queue and counted, but no device matches are added.
    EXPECT_EQ(ctx->metrics.GetInt("search_countOfIoc"), c.want_checked);
    EXPECT_EQ(ctx->metrics.GetInt("search_overallMatches"), c.want_error.empty() ? 4 : 0);
  }
}

}  // namespace
}  // namespace zf::modes
