// The deleting page callbacks over a scripted tenant: only owned rows are deleted, one call per
// page; other rows are warned about once each and counted; a failed delete is logged and
// returned, and the walk goes on.
#include "sync/delete_callback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_tenant.h"
#include "support/log_capture.h"

namespace zf::sync {
namespace {

using ::testing::ElementsAreArray;
using testing::Row;

using Page = std::vector<crowdstrike::Resource>;

// The metric counters, the log and the skipped set live for a whole case, so the counts wanted are
// sums over its pages, while want_ok has one entry per page.
TEST(DeleteCallback, DeletesOnlyOwnedRowsPageByPage) {
  struct Case {
    std::string name;
    std::optional<RevokedEntry> entry;  // DeleteRevokedCallback; none: DeleteCallback
    std::vector<Page> pages;
    std::set<std::string> undeletable;
    // One entry per delete call, in order: "delete p a,b" is a single call under the prefix p for
    // ids a and b. A page without owned rows adds no entry, as the second page of the second case
    // shows.
    std::vector<std::string> want_calls;
    std::vector<bool> want_ok;  // per page
    std::int64_t want_success;
    std::int64_t want_errors;
    std::int64_t want_skipped;
    int want_warnings;
    int want_error_lines;
  };
  // In the second case f stands on both pages and g on one, yet two skips and two warnings are
  // wanted, because the repeated f counts once. In the last case only r1 matches the entry
  // Evil.example/domain: r2 has another type, r3 a longer value and r4 another source, which makes
  // three skips.
  const std::vector<Case> cases = {
      {"every owned row, in page order, one call per page",
       std::nullopt,
       {{Row("a", "domain", "a.example"), Row("b", "md5", "b")}, {Row("c", "url", "c.example")}},
       {},
       {"delete p a,b", "delete p c"},
       {true, true},
       3,
       0,
       0,
       0,
       0},
      {"other rows stay and are reported once each, across pages",
       std::nullopt,
       {{Row("a", "domain", "a.example"), Row("f", "domain", "f.example", "Other")},
        {Row("f", "domain", "f.example", "Other"),
         Row("g", "domain", "g.example", "zorvik_csfalconapiv1")}},
       {},
       {"delete p a"},
       {true, true},
       1,
       0,
       2,
       2,
       0},
      {"a failed delete is returned and logged; the next page is still deleted",
       std::nullopt,
       {{Row("a", "domain", "a.example")}, {Row("b", "domain", "b.example")}},
       {"a"},
       {"delete p a", "delete p b"},
       {false, true},
       1,
       1,
       0,
       0,
       1},
      {"a revoked entry: its own tagged rows only, value lower-cased, type in any ASCII case",
       RevokedEntry{"Evil.example", "domain"},
       {{Row("r1", "DOMAIN", "evil.EXAMPLE"), Row("r2", "url", "evil.example"),
         Row("r3", "domain", "evil.example.org"), Row("r4", "domain", "evil.example", "Other")}},
       {},
       {"delete p r1"},
       {true},
       1,
       0,
       3,
       3,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zf::testing::TestLogger log;
    zf::testing::FakeTenant tenant;
    tenant.undeletable = c.undeletable;
    auto client = tenant.Factory()();
    // The client is dereferenced below, so a factory that failed has to end the test here.
    ASSERT_TRUE(client);
    crowdstrike::Metric metrics;
    // Declared outside the page loop so that a row met on one page is still known on the next; a
    // set per page would report f twice.
    std::unordered_set<std::string> skipped;
    const DeleteDeps deps{**client, metrics, log.logger, skipped};
    std::vector<bool> ok;
    for (const auto& page : c.pages) {
      // A failed page only records false. The loop goes on, which lets the third case see b
      // deleted after a failed.
      ok.push_back(c.entry ? DeleteRevokedCallback(deps, *c.entry, page, "p").has_value()
                           : DeleteCallback(deps, page, "p").has_value());
    }
    EXPECT_THAT(tenant.Calls(), ElementsAreArray(c.want_calls));
    EXPECT_THAT(ok, ElementsAreArray(c.want_ok));
    // The counter names start with the same "p" that is passed to the callback as its last
    // argument.
    EXPECT_EQ(metrics.GetInt("p_success"), c.want_success);
    EXPECT_EQ(metrics.GetInt("p_errors"), c.want_errors);
    EXPECT_EQ(metrics.GetInt("p_skipped"), c.want_skipped);
    int warnings = 0;
    int errors = 0;
    for (const auto& line : log.captured->Entries()) {
      // Only the fixed start of the line is compared, since what follows depends on the row.
      if (line.starts_with("warn\tnot deleting an indicator the query returned")) ++warnings;
      if (line.starts_with("error\terror deleting iocs on crowdstrike")) ++errors;
    }
    EXPECT_EQ(warnings, c.want_warnings);
    EXPECT_EQ(errors, c.want_error_lines);
  }
}

}  // namespace
}  // namespace zf::sync
