// Import workers over a fake writer: write modes, held-back types, the tenant limit, workers
// without a client, and abandoned phases.
#include "sync/worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "support/log_capture.h"

namespace zf::sync {
namespace {

using crowdstrike::ExceededTypes;
using crowdstrike::IocCreateRequest;
using crowdstrike::IOCModel;
using crowdstrike::Metric;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// A copy of what one write received. Values are copied out because the worker may hand the batch
// back for reuse after the call.
struct Call {
  std::string op;  // "add" or "update"
  std::string comment;
  std::vector<std::string> values;
  bool ignore_duplicates = false;
  std::string prefix;
};

// Records every write; `answer` decides each call's result (and may record types).
class FakeWriter final : public IocWriter {
 public:
  using Answer = std::function<Status(const Call&, Metric&, ExceededTypes&)>;
  // The mutex and the call list are held by reference and belong to the fixture, so the workers
  // must have ended before the fixture goes away.
  FakeWriter(std::mutex& mutex, std::vector<Call>& calls, Answer answer)
      : mutex_(mutex), calls_(calls), answer_(std::move(answer)) {}

  Status AddIoc(const IocCreateRequest& body, bool ignore_duplicates, Metric& metric,
                std::string_view prefix, ExceededTypes& exceeded) override {
    return Record("add", body, ignore_duplicates, metric, prefix, exceeded);
  }
  Status UpdateIoc(const IocCreateRequest& body, Metric& metric, std::string_view prefix,
                   ExceededTypes& exceeded) override {
    // Updates have no duplicates flag, so false is recorded as a filler.
    return Record("update", body, false, metric, prefix, exceeded);
  }

 private:
  Status Record(std::string op, const IocCreateRequest& body, bool ignore_duplicates,
                Metric& metric, std::string_view prefix, ExceededTypes& exceeded) {
    Call call{std::move(op), body.comment, {}, ignore_duplicates, std::string(prefix)};
    for (const auto& ioc : body.indicators.value()) call.values.push_back(ioc.value);
    {
      // Several workers have their own writer but share one list, so the append is locked. The
      // answer runs outside the lock.
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    // Success is counted before the answer is asked for, so a call that then fails has still added
    // its values. The totals in the tests below depend on this.
    metric.Add(std::string(prefix) + "success", static_cast<std::int64_t>(call.values.size()));
    return answer_(call, metric, exceeded);
  }

  std::mutex& mutex_;
  std::vector<Call>& calls_;
  Answer answer_;
};

Batch MakeBatch(std::initializer_list<std::pair<const char*, const char*>> type_value) {
  Batch batch;
  for (const auto& [type, value] : type_value) {
    IOCModel ioc;
    ioc.type = type;
    ioc.value = value;
    batch.push_back(ioc);
  }
  return batch;
}

// The test framework builds a new fixture for each test, so calls, counters and log start empty.
class WorkerTest : public ::testing::Test {
 protected:
  testing::TestLogger log;
  Metric metrics;
  std::mutex mutex;
  std::vector<Call> calls;
  // Workers create their clients on their own threads, hence the atomic counter.
  std::atomic<int> created{0};

  // A factory whose first `failures` creations fail.
  WriterFactory Factory(int failures, FakeWriter::Answer answer) {
    return [this, failures, answer]() -> Result<std::shared_ptr<IocWriter>> {
      // The old value is compared, so with failures at 2 the creations numbered 0 and 1 fail and
      // the third succeeds, whichever worker makes it.
      if (created++ < failures) return Fail("could not authenticate: bad credentials");
      return std::make_shared<FakeWriter>(mutex, calls, answer);
    };
  }

  static Status Ok(const Call&, Metric&, ExceededTypes&) { return {}; }

  // Starts `workers` workers, feeds `batches`, closes the queue and waits.
  Status Run(WorkerMode mode, int workers, WriterFactory factory, std::vector<Batch> batches,
             std::shared_ptr<BatchPool> spent = nullptr) {
    auto wg = std::make_shared<WaitGroup>();
    // The queue holds only one batch per worker. Longer batch lists get through only because the
    // workers are started before the first push.
    auto queue = std::make_shared<BatchQueue>(static_cast<std::size_t>(workers));
    auto phase = StartWorkers({metrics, log.logger, std::move(factory), std::move(spent)}, workers,
                              wg, queue, mode);
    for (auto& batch : batches) EXPECT_TRUE(queue->Push(std::move(batch)));
    // Closing tells the workers that no batch will follow, and without it the wait would not end.
    // The wait also has to come before anything reads the outcome or the call list, which the
    // tests read without the lock.
    queue->Close();
    wg->Wait();
    return phase->Outcome();
  }
};

// A refused batch is logged and the worker goes on with the next one; the phase as a whole still
// succeeds.
TEST_F(WorkerTest, UpdateModeWritesEveryBatchAndLogsFailures) {
  auto answer = [](const Call& call, Metric&, ExceededTypes&) -> Status {
    if (call.values == std::vector<std::string>{"bad"})
      return Fail("dataerror while inserting data");
    return {};
  };
  ASSERT_TRUE(Run(WorkerMode::kUpdate, 1, Factory(0, answer),
                  {MakeBatch({{"md5", "a"}, {"md5", "b"}}), MakeBatch({{"md5", "bad"}}), Batch{}}));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, "update");
  EXPECT_EQ(calls[0].comment, "Zorvik Import");
  EXPECT_EQ(calls[0].prefix, "update_");
  EXPECT_THAT(calls[0].values, ElementsAre("a", "b"));
  EXPECT_THAT(calls[2].values, IsEmpty()) << "an empty batch is still written";
  // The batches add 2, 1 and 0. The refused one is included because the fake counts before it
  // answers.
  EXPECT_EQ(metrics.GetInt("update_success"), 3);
  EXPECT_THAT(log.captured->Entries(),
              ElementsAre("error\terror adding iocs to client\t"
                          "{\"error\": \"dataerror while inserting data\"}"));
}

// Two workers may write in either order, so the checks hold for every call and do not expect a
// sequence.
TEST_F(WorkerTest, InsertModeIgnoresDuplicates) {
  ASSERT_TRUE(Run(WorkerMode::kInsert, 2, Factory(0, Ok),
                  {MakeBatch({{"md5", "a"}}), MakeBatch({{"md5", "b"}}), Batch{}}));
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.op, "add");
    EXPECT_TRUE(call.ignore_duplicates);
    EXPECT_EQ(call.prefix, "add_");
  }
  EXPECT_EQ(metrics.GetInt("add_success"), 2);
}

TEST_F(WorkerTest, TypesAtTheirLimitAreHeldBackWithOneWarningPerType) {
  // The flag tells whether a type was already reported. Here emplace leaves an existing entry
  // alone, so later calls cannot set the flag back to false and cause a second warning.
  auto answer = [](const Call&, Metric&, ExceededTypes& exceeded) -> Status {
    exceeded.emplace("sha256", false);
    exceeded.emplace("md5", true);  // recorded as reported already
    return {};
  };
  ASSERT_TRUE(Run(WorkerMode::kInsert, 1, Factory(0, answer),
                  {MakeBatch({{"sha256", "s1"}, {"md5", "m1"}}),
                   MakeBatch({{"sha256", "s2"}, {"SHA256", "S3"}, {"md5", "m2"}, {"ipv4", "i1"}}),
                   MakeBatch({{"sha256", "s4"}, {"md5", "m3"}})}));
  ASSERT_EQ(calls.size(), 3u);
  // The first batch goes out whole, since the types are recorded only during that call. From the
  // second on, sha256 and md5 are filtered out. S3 passes because its type is written SHA256 and
  // the lookup is case-sensitive; ipv4 is not in the map.
  EXPECT_THAT(calls[0].values, ElementsAre("s1", "m1"));
  EXPECT_THAT(calls[1].values, ElementsAre("S3", "i1"));
  EXPECT_THAT(calls[2].values, IsEmpty()) << "a fully held-back batch is still one call";
  // Values s2 and s4 are both held back, yet sha256 is reported once. The md5 entry was stored
  // with true and is never reported.
  EXPECT_THAT(log.captured->Entries(),
              ElementsAre("warn\tioc type sha256 reached maximum allowed IOC type"));
}

TEST_F(WorkerTest, AfterTheTenantLimitBatchesAreTakenAndDropped) {
  auto answer = [](const Call& call, Metric&, ExceededTypes& exceeded) -> Status {
    // Reading front() needs a non-empty list. The empty batch comes after the limit is hit and is
    // dropped before it reaches the writer.
    if (call.values.front() == "full") {
      for (const char* t : {"sha256", "md5", "domain", "ipv4", "ipv6"}) exceeded[t] = false;
      return Fail("max iocs hit", ErrorKind::kTenantFull);
    }
    return {};
  };
  // One worker and a queue of one: the run could only go on if the dropped batches are taken.
  ASSERT_TRUE(
      Run(WorkerMode::kInsert, 1, Factory(0, answer),
          {MakeBatch({{"md5", "ok"}}), MakeBatch({{"md5", "full"}}),
           MakeBatch({{"md5", "m1"}, {"url", "u1"}}), MakeBatch({{"ipv4", "i1"}}), Batch{}}));
  ASSERT_EQ(calls.size(), 2u);
  // The refused batch has one indicator; the dropped ones have 2, 1 and 0. Even the url entry
  // counts, although its type is not among the five recorded ones, because after the limit a batch
  // is dropped whole.
  EXPECT_EQ(metrics.GetInt("add_skippedLimit"), 1 + 3) << "the refused call's and the dropped";
  EXPECT_EQ(metrics.GetInt("add_success"), 2) << "the failed call's counters still count";
  // Reaching the tenant limit is not logged as a write error, and the phase still ends with
  // success.
  EXPECT_THAT(log.captured->Entries(), Not(Contains(HasSubstr("error adding iocs to client"))));
  EXPECT_THAT(log.captured->Entries(), Not(Contains(HasSubstr("reached maximum"))))
      << "dropped batches are not sorted by type";
}

TEST_F(WorkerTest, WrittenAndDroppedBatchesGoBackForReuse) {
  auto answer = [](const Call& call, Metric&, ExceededTypes& exceeded) -> Status {
    // The emptiness check comes first because front() on an empty list is undefined.
    if (!call.values.empty() && call.values.front() == "full") {
      for (const char* t : {"sha256", "md5", "domain", "ipv4", "ipv6"}) exceeded[t] = false;
      return Fail("max iocs hit", ErrorKind::kTenantFull);
    }
    return {};
  };
  // The pool has room for more than the three batches of this run, so none is turned away for lack
  // of space.
  auto spent = std::make_shared<BatchPool>(10);
  ASSERT_TRUE(Run(WorkerMode::kInsert, 1, Factory(0, answer),
                  {MakeBatch({{"md5", "a"}, {"md5", "b"}}), MakeBatch({{"md5", "full"}}),
                   MakeBatch({{"md5", "dropped"}})},
                  spent));
  std::vector<std::size_t> sizes;
  // Taking from an empty pool yields a batch without capacity, which ends the loop. Capacity is
  // tested rather than size, because a reused batch could be empty and still own memory.
  for (Batch b = spent->Take(); b.capacity() > 0; b = spent->Take()) sizes.push_back(b.size());
  // Batches come back with their contents, so their sizes identify them: 2 for the written one, 1
  // for the refused one and 1 for the dropped one.
  EXPECT_THAT(sizes, UnorderedElementsAre(2u, 1u, 1u));
}

TEST_F(WorkerTest, WorkersWithoutClientLeaveTheirBatchesToTheOthers) {
  // Two of the three creations fail, so one worker has to write all five batches.
  ASSERT_TRUE(Run(WorkerMode::kUpdate, 3, Factory(2, Ok),
                  {MakeBatch({{"md5", "a"}}), MakeBatch({{"md5", "b"}}), MakeBatch({{"md5", "c"}}),
                   MakeBatch({{"md5", "d"}}), MakeBatch({{"md5", "e"}})}));
  EXPECT_EQ(calls.size(), 5u);
  EXPECT_EQ(metrics.GetInt("update_success"), 5);
  // A worker without a client must not take batches while another has one; if it did, entries
  // would be lost and counted here.
  EXPECT_EQ(metrics.GetInt("update_errors"), 0);
  const auto entries = log.captured->Entries();
  // Each failed creation is logged once, even though the phase succeeds.
  EXPECT_EQ(std::count(entries.begin(), entries.end(),
                       "error\terror while init new client\t"
                       "{\"error\": \"could not authenticate: bad credentials\"}"),
            2);
}

// When no worker has a client, the batches still have to be taken, or the pushing thread would
// block for good. They are counted as errors instead of written, and the phase reports the
// creation error.
TEST_F(WorkerTest, NoWorkerWithClientDrainsCountsAndFailsThePhase) {
  struct Case {
    WorkerMode mode;
    std::string counter;
    std::string error;
  };
  const std::vector<Case> cases = {
      {WorkerMode::kUpdate, "update_errors",
       "no update worker could create a crowdstrike client: could not authenticate: bad "
       "credentials"},
      {WorkerMode::kInsert, "add_errors",
       "no insert worker could create a crowdstrike client: could not authenticate: bad "
       "credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    Metric phase_metrics;
    auto wg = std::make_shared<WaitGroup>();
    auto queue = std::make_shared<BatchQueue>(2);
    // The creation counter belongs to the fixture and not to the case, so it is set back here.
    created = 0;
    // A hundred failures are far more than two workers can use up, so no client is ever created.
    auto phase = StartWorkers({phase_metrics, log.logger, Factory(100, Ok)}, 2, wg, queue, c.mode);
    // More batches than the queue holds: only draining lets these pushes through.
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(queue->Push(MakeBatch({{"md5", "a"}, {"md5", "b"}, {"md5", "c"}})));
    }
    ASSERT_TRUE(queue->Push(Batch{}));
    queue->Close();
    wg->Wait();
    // Errors are counted per indicator, not per batch: six batches of three make 18, and the empty
    // batch adds 0.
    EXPECT_EQ(phase_metrics.GetInt(c.counter), 18);
    auto outcome = phase->Outcome();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), c.error);
  }
  EXPECT_THAT(calls, IsEmpty());
}

TEST_F(WorkerTest, AbandonedPhasePublishesNothingMore) {
  // The phase object is built directly, without threads, so the order of publishing and abandoning
  // is fixed.
  WorkerPhase phase(WorkerMode::kUpdate, 1);
  Metric counters;
  counters.Add("update_success", std::int64_t{4});
  phase.Publish(counters, metrics);
  phase.Publish("update_errors", 1, metrics);
  phase.Abandon();
  // These repeat the two calls made before Abandon. If they still took effect, the totals would be
  // 8 and 2 instead of 4 and 1.
  phase.Publish(counters, metrics);
  phase.Publish("update_errors", 1, metrics);
  EXPECT_EQ(metrics.GetInt("update_success"), 4);
  EXPECT_EQ(metrics.GetInt("update_errors"), 1);
}

TEST_F(WorkerTest, AbandonedWorkersKeepWaitingWithoutTouchingTheMetrics) {
  auto wg = std::make_shared<WaitGroup>();
  auto queue = std::make_shared<BatchQueue>(1);
  auto phase =
      StartWorkers({metrics, log.logger, Factory(0, Ok)}, 2, wg, queue, WorkerMode::kUpdate);
  // Abandoning comes before the push, so the batch is certain to be written after it.
  phase->Abandon();
  ASSERT_TRUE(queue->Push(MakeBatch({{"md5", "a"}})));
  // The run would now return; here the queue is closed so the test can end cleanly.
  queue->Close();
  wg->Wait();
  // Abandon does not stop the workers: the batch is still taken and written. Only the publishing
  // is cut off, and the fake's success count stays in counters that never reach the shared
  // metrics.
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(metrics.GetInt("update_success"), 0);
  // The list of entries must be empty as well, since reading a missing counter also gives 0 and
  // the check above could not tell the two apart.
  EXPECT_TRUE(metrics.Entries().empty());
}

}  // namespace
}  // namespace zf::sync
