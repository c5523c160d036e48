// The four phases of the synchronisation run against a scripted tenant and a recording writer:
// which queries, deletes and writes the run makes, in which order, what it counts and logs,
// and how each failure ends it and treats the feed file.
#include "sync/process_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_tenant.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "sync/query_filter.h"

namespace zf::sync {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::Row;

// Every write of the import workers, as "<add|update> <value>[#<id>],...". Shared with the
// workers, which may outlive a test whose run gave up on them.
struct Writes {
  std::mutex mutex;
  std::vector<std::string> calls;
  bool refuse_clients = false;

  void Record(std::string_view op, const crowdstrike::IocCreateRequest& body) {
    std::string line(op);
    for (const auto& ioc : body.indicators.value()) {
      line += line.size() == op.size() ? " " : ",";
      line += ioc.value + (ioc.id.empty() ? "" : "#" + ioc.id);
    }
    std::lock_guard lock(mutex);
    calls.push_back(line);
  }
};

class RecordingWriter final : public IocWriter {
 public:
  explicit RecordingWriter(std::shared_ptr<Writes> writes) : writes_(std::move(writes)) {}
  Status AddIoc(const crowdstrike::IocCreateRequest& body, bool, crowdstrike::Metric& metric,
                std::string_view prefix, crowdstrike::ExceededTypes&) override {
    writes_->Record("add", body);
    metric.Add(std::string(prefix) + "success", static_cast<std::int64_t>(body.indicators->size()));
    return {};
  }
  Status UpdateIoc(const crowdstrike::IocCreateRequest& body, crowdstrike::Metric& metric,
                   std::string_view prefix, crowdstrike::ExceededTypes&) override {
    writes_->Record("update", body);
    metric.Add(std::string(prefix) + "success", static_cast<std::int64_t>(body.indicators->size()));
    return {};
  }

 private:
  std::shared_ptr<Writes> writes_;
};

std::string Line(std::string_view type, std::string_view value, bool revoke = false) {
  return fmt::format(R"({{"type":"{}","value":"{}"{}}})", type, value,
                     revoke ? R"(,"instructionFeeder":"REVOKE")" : "");
}

// One run over a feed file written for it.
struct RunHarness {
  zf::testing::TempDir dir;
  zf::testing::TestLogger log;
  rest::RestClient rest{log.clock};
  config::Settings settings;
  zf::testing::FakeTenant tenant;
  std::shared_ptr<Writes> writes = std::make_shared<Writes>();
  std::unique_ptr<Context> ctx;
  std::string feed_path;
  // Whether the feed file stands for a download (deleted after a run) or modes.file (kept).
  bool downloaded = false;

  RunHarness() {
    // One worker per phase keeps the order of the writes.
    settings.worker_threads = 1;
    settings.search_bulk_size = 50;
    settings.insert_bulk_size = 2;
  }

  Status RunFeed(const std::vector<std::string>& lines) {
    feed_path = (dir.path() / "feed.json").string();
    std::ofstream out(feed_path, std::ios::binary);
    for (const auto& line : lines) out << line << "\n";
    out.close();
    settings.file = downloaded ? "" : feed_path;
    ctx = std::make_unique<Context>(settings, log.logger, log.clock, rest);
    auto shared = writes;
    WriterFactory new_writer = [shared]() -> Result<std::shared_ptr<IocWriter>> {
      if (shared->refuse_clients) return Fail("could not authenticate: bad credentials");
      return std::make_shared<RecordingWriter>(shared);
    };
    return ProcessFeed(*ctx, feed_path, {tenant.Factory(), std::move(new_writer)});
  }

  std::vector<std::string> WriteCalls() {
    std::lock_guard lock(writes->mutex);
    return writes->calls;
  }
  std::int64_t Metric(std::string_view name) { return ctx->metrics.GetInt(name); }
};

class PhasesTest : public ::testing::Test, protected RunHarness {};

// One of each: an expired row to delete (and a foreign one the expired query returned), an
// owned row to update, an entry held by another source, a new entry and a revoked owned row.
TEST_F(PhasesTest, EveryPhaseInOrder) {
  tenant.pages[ExpiredFilter()] = {
      {Row("x-1", "domain", "old.example"), Row("x-2", "domain", "theirs.example", "Other")}};
  tenant.pages[""] = {
      {Row("t-b", "domain", "B.example"), Row("t-d", "domain", "d.example", "Other")},
      {Row("t-c", "domain", "c.example"), Row("t-z", "domain", "gone.example")}};
  ASSERT_TRUE(RunFeed({Line("domain", "a.example"), Line("domain", "b.example"),
                       Line("domain", "c.example", true), Line("domain", "d.example"),
                       Line("domain", "e.example")}));

  EXPECT_THAT(tenant.Calls(),
              ElementsAre("page expired_ 50 " + ExpiredFilter(), "delete expired_ x-1",
                          "page updates_ 50 ", "delete d99_ t-c"));
  const auto written = WriteCalls();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0], "update b.example#t-b");
  // The two inserts in one batch of InsertBulkSize, in the store's order, and the last batch,
  // empty, which is pushed all the same.
  EXPECT_THAT(written[1], HasSubstr("add "));
  EXPECT_THAT(written[1], HasSubstr("a.example"));
  EXPECT_THAT(written[1], HasSubstr("e.example"));
  EXPECT_EQ(written[2], "add");

  EXPECT_EQ(Metric("expired__success"), 1);
  EXPECT_EQ(Metric("expired__skipped"), 1);
  EXPECT_EQ(Metric("updates_updatedIocs"), 1);
  EXPECT_EQ(Metric("updates_otherSources"), 1);
  EXPECT_EQ(Metric("update_success"), 1);
  EXPECT_EQ(Metric("add_success"), 2);
  EXPECT_EQ(Metric("d99__success"), 1);
  EXPECT_EQ(ctx->refusals.Counts().at("updates_otherSources"), 1);
  EXPECT_EQ(ctx->record.Get(outcome::kFeedLinesStored), 5);

  std::vector<int> phases;
  for (const auto& phase : ctx->record.Phases(log.clock.Now())) phases.push_back(phase.number);
  EXPECT_THAT(phases, ElementsAre(0, 1, 2, 3, 4));
  const auto entries = log.captured->Entries();
  for (const char* line : {"finished deletion of 1 expired Zorvik IOCs on Crowdstrike",
                           "finished update of 1 existing Zorvik IOC's on Crowdstrike",
                           "finished insertion of 2 new Zorvik IOC's on Crowdstrike",
                           "finished deletion of 1 specially marked Zorvik IOCs on Crowdstrike"}) {
    EXPECT_THAT(entries, Contains(std::string("info\t") + line));
  }
  EXPECT_TRUE(std::filesystem::exists(feed_path)) << "a local feed file (modes.file) stays";
}

// A walk that could not see the whole tenant: phase 4 deletes what the walk met by id, then
// searches every revoked entry; the search deletes only the entry's own tagged rows.
TEST_F(PhasesTest, IncompleteWalkSearchesEveryRevokedEntry) {
  tenant.pages[""] = {{Row("t-c", "domain", "c.example")}};
  tenant.incomplete_walks.insert("");
  const std::string search = RevokedFilter("c.example", "domain");
  tenant.pages[search] = {{Row("t-c2", "domain", "C.EXAMPLE"),
                           Row("t-y", "domain", "c.example", "Other"),
                           Row("t-w", "url", "c.example")}};
  ASSERT_TRUE(RunFeed({Line("domain", "c.example", true)}));
  EXPECT_THAT(tenant.Calls(),
              ElementsAre("page expired_ 50 " + ExpiredFilter(), "page updates_ 50 ",
                          "delete d99_ t-c", "page d99_ 50 " + search, "delete d99_ t-c2"));
  EXPECT_EQ(Metric("d99__success"), 2);
  EXPECT_EQ(Metric("d99__skipped"), 2);
  EXPECT_THAT(WriteCalls(), ElementsAre("add")) << "an empty insert batch is still pushed";
  EXPECT_TRUE(log.captured->Contains(
      "the update phase did not see the whole tenant: every revoked entry is searched"));
}

TEST_F(PhasesTest, FailuresEndTheRunWhereTheyHappen) {
  struct Case {
    std::string name;
    std::function<void(RunHarness&)> arrange;
    std::string want_error;
    std::vector<std::string> want_calls;
    bool want_writes;
    bool want_file_kept;
  };
  const std::string expired = "page expired_ 50 " + ExpiredFilter();
  const std::vector<Case> cases = {
      {"no query client",
       [](RunHarness& t) { t.tenant.refused_clients = {1}; },
       "error creating crowdstrike client could not authenticate: bad credentials",
       {"client refused"},
       false,
       true},
      {"expired query fails",
       [](RunHarness& t) { t.tenant.paging_failures[ExpiredFilter()] = "expired query failed"; },
       "expired query failed",
       {expired},
       false,
       true},
      {"walk fails",
       [](RunHarness& t) { t.tenant.paging_failures[""] = "walk failed"; },
       "walk failed",
       {expired, "page updates_ 50 "},
       false,
       true},
      {"no writer client",
       [](RunHarness& t) { t.writes->refuse_clients = true; },
       "no update worker could create a crowdstrike client: could not authenticate: bad "
       "credentials",
       {expired, "page updates_ 50 "},
       false,
       false},
      {"deletion brake",
       [](RunHarness& t) {
         t.settings.max_delete_percent = 10;
         t.tenant.pages[""] = {{Row("t-c", "domain", "c.example")}};
       },
       "deletion brake: the revocation would delete 1 of 1 owned indicators seen in the tenant "
       "(100.0%), more than sync.maxDeletePercent 10%; no revoked indicator was deleted",
       {expired, "page updates_ 50 "},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunHarness t;
    // A downloaded feed: deleted after the run unless the run leaves it for a look.
    t.downloaded = true;
    c.arrange(t);
    const Status status =
        t.RunFeed({Line("domain", "a.example"), Line("domain", "c.example", true)});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.want_error);
    EXPECT_THAT(t.tenant.Calls(), ::testing::ElementsAreArray(c.want_calls));
    EXPECT_EQ(!t.WriteCalls().empty(), c.want_writes);
    EXPECT_EQ(std::filesystem::exists(t.feed_path), c.want_file_kept);
  }
}

}  // namespace
}  // namespace zf::sync
