/*
 * Tests error wrapping, the bounded queue and the fake clock, the last two with real threads. In
 * the queue tests with consumers, these loop on Pop until it returns nothing, so Close has to come
 * after the last Push and before the consumers are joined; otherwise the join would not return.
 * The fake clock is tested in two parts: sleeps that return at once and are recorded, and waits in
 * another thread that end by advancing the time or by a stop request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "common/bounded_queue.h"
#include "common/error.h"
#include "support/fake_clock.h"

namespace zf {
namespace {

TEST(ErrorTest, WrapKeepsCauseAndFormatsText) {
  Error timeout("context deadline exceeded", ErrorKind::kTimeout);
  Error outer = Error::Wrap("error while search an IOC: %w", Error::Wrap("fetch : %w", timeout));
  EXPECT_EQ(outer.message(), "error while search an IOC: fetch : context deadline exceeded");
  EXPECT_TRUE(outer.IsTimeout());
  // The cause is the next layer down, not the innermost error, so its text still holds the "fetch
  // : " prefix.
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "fetch : context deadline exceeded");
  // Text after the placeholder is kept to the last character, here a space and a line feed.
  EXPECT_EQ(Error::Wrap("Fatal error config file: %w \n", Error("x")).message(),
            "Fatal error config file: x \n");
  EXPECT_FALSE(Error::Wrap("a %w", Error("b")).IsTimeout());
}

// Each row allows at most one predicate to hold, and the generic row none, so a predicate that
// answers for a neighbouring kind is caught.
TEST(ErrorTest, EachKindIsFoundThroughItsWrappersAndOnlyItsOwnPredicateHolds) {
  struct Case {
    ErrorKind kind;
    bool timeout, tenant_full, not_found, authentication;
  };
  const Case cases[] = {
      {ErrorKind::kGeneric, false, false, false, false},
      {ErrorKind::kTimeout, true, false, false, false},
      {ErrorKind::kTenantFull, false, true, false, false},
      {ErrorKind::kNotFound, false, false, true, false},
      {ErrorKind::kAuthentication, false, false, false, true},
  };
  for (const Case& c : cases) {
    const Error inner("inner text", c.kind);
    const Error outer = Error::Wrap("outer: %w", Error::Wrap("middle %w", inner));
    // The same answers are expected of the bare error and of one wrapped twice, which means the
    // predicates must search the whole chain of causes.
    for (const Error* e : {&inner, &outer}) {
      EXPECT_EQ(e->IsTimeout(), c.timeout) << e->message();
      EXPECT_EQ(e->IsTenantFull(), c.tenant_full) << e->message();
      EXPECT_EQ(e->IsNotFound(), c.not_found) << e->message();
      EXPECT_EQ(e->IsAuthentication(), c.authentication) << e->message();
    }
    // The kind changes nothing of the text, and a wrapper is of no kind itself.
    EXPECT_EQ(outer.message(), "outer: middle inner text");
    EXPECT_EQ(outer.kind(), ErrorKind::kGeneric);
    const auto failed = Fail("inner text", c.kind);
    EXPECT_EQ(failed.error().kind(), c.kind);
    EXPECT_EQ(failed.error().message(), "inner text");
  }
}

TEST(BoundedQueueTest, DeliversEveryItemOnceThenEnds) {
  // Two places for 1000 items make the producer wait whenever the three consumers fall behind.
  BoundedQueue<int> queue(2);
  std::vector<int> got;
  std::mutex mutex;
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      while (auto item = queue.Pop()) {
        // The consumers share `got`, and push_back from several threads at once would be a data
        // race.
        std::lock_guard lock(mutex);
        got.push_back(*item);
      }
    });
  }
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(queue.Push(i));
  queue.Close();
  for (auto& t : consumers) t.join();
  // The consumers finish in no fixed order. Once sorted, item i must stand at index i, which
  // exposes a lost or repeated item.
  std::sort(got.begin(), got.end());
  // An assertion, because the loop below would read past the end of a shorter vector.
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
  EXPECT_FALSE(queue.Push(1));
}

// Many short hand-overs through a queue of one place: every Push and Pop waits and wakes the
// other side, so a wake-up the condition variable loses leaves a thread waiting for ever.
TEST(BoundedQueueTest, HandsOverUnderContentionWithoutLosingAWakeUp) {
  constexpr int kProducers = 3;
  constexpr int kConsumers = 3;
  constexpr int kItems = 2000;
  for (int round = 0; round < 10; ++round) {
    BoundedQueue<int> queue(1);
    std::atomic<long long> sum{0};
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
      threads.emplace_back([&] {
        while (auto item = queue.Pop()) {
          sum += *item;
          ++count;
        }
      });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&] {
        for (int i = 1; i <= kItems; ++i) EXPECT_TRUE(queue.Push(i));
      });
    }
    // The producers are joined before Close, since a Push on a closed queue returns false and its
    // item would be lost.
    for (auto& t : producers) t.join();
    queue.Close();
    for (auto& t : threads) t.join();
    ASSERT_EQ(count.load(), kProducers * kItems);
    // Each producer pushes 1 to 2000, which adds up to 2,001,000; three of them give 6,003,000 in
    // 6000 items. The sum catches an item that was swapped for another while the count stayed
    // right.
    ASSERT_EQ(sum.load(), static_cast<long long>(kProducers) * kItems * (kItems + 1) / 2);
  }
}

TEST(BoundedQueueTest, CloseWakesBlockedProducer) {
  BoundedQueue<int> queue(1);
  // Fills the only place, so the producer's Push has to wait.
  ASSERT_TRUE(queue.Push(1));
  std::thread producer([&] { EXPECT_FALSE(queue.Push(2)); });
  // Gives the producer time to block. If it is slower than that, its Push meets a closed queue and
  // returns false as well, so the test does not fail by timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue.Close();
  producer.join();
  // Closing refuses new items but keeps those already accepted: 1 still comes out, and only then
  // does Pop report the end.
  EXPECT_EQ(queue.Pop(), 1);
  EXPECT_EQ(queue.Pop(), std::nullopt);
}

TEST(FakeClockTest, RecordsSleepsAndReleasesBackgroundTimers) {
  FakeClock clock;
  auto start = clock.Now();
  clock.Sleep(std::chrono::seconds(5));
  clock.Sleep(std::chrono::seconds(10));
  EXPECT_EQ(clock.Sleeps(), (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(5),
                                                                   std::chrono::seconds(10)}));
  EXPECT_EQ(clock.Now() - start, std::chrono::seconds(15));

  std::stop_source stop;
  bool elapsed = false;
  std::thread timer([&] { elapsed = clock.WaitFor(std::chrono::minutes(10), stop.get_token()); });
  // Waits until the timer thread is registered with the clock, so that the advance below finds it.
  clock.AwaitWaiters(1);
  clock.AdvanceBackground(std::chrono::minutes(10));
  // The join also orders the thread's write to `elapsed` before the read that follows; the flag is
  // not atomic.
  timer.join();
  EXPECT_TRUE(elapsed);

  // `elapsed` is still true from the first wait, so the false expected below must come from this
  // one.
  std::thread stopped([&] { elapsed = clock.WaitFor(std::chrono::minutes(10), stop.get_token()); });
  clock.AwaitWaiters(1);
  stop.request_stop();
  stopped.join();
  EXPECT_FALSE(elapsed);
}

}  // namespace
}  // namespace zf
