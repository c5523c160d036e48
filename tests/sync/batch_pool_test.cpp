// Batches built in the storage of spent ones hold exactly the records given since the last
// Finish, whatever the spent batch held before.
#include "sync/batch_pool.h"

#include <gtest/gtest.h>

#include <string>

namespace zf::sync {
namespace {

crowdstrike::IOCModel Record(const std::string& value) {
  crowdstrike::IOCModel r;
  r.value = value;
  r.type = "domain";
  r.tags = std::vector<std::string>{"t-" + value};
  return r;
}

std::vector<std::string> Values(const Batch& batch) {
  std::vector<std::string> out;
  for (const auto& r : batch) out.push_back(r.value);
  return out;
}

TEST(BatchBuilderTest, BatchesHoldOnlyTheRecordsGivenSinceTheLastFinish) {
  BatchPool pool(4);
  BatchBuilder builder(pool, 2);
  for (const char* v : {"a", "b", "c"}) builder.Next() = Record(v);
  Batch first = builder.Finish();
  EXPECT_EQ(Values(first), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(builder.empty());
  pool.Give(std::move(first));

  // The spent batch comes back with its old records, which must not leak into the new one.
  BatchBuilder again(pool, 2);
  again.Next() = Record("d");
  Batch second = again.Finish();
  EXPECT_EQ(Values(second), (std::vector<std::string>{"d"}));
  EXPECT_EQ(second[0], Record("d"));
  Batch empty = again.Finish();
  EXPECT_TRUE(empty.empty());
}

TEST(BatchPoolTest, KeepsAtMostItsCapacityAndNothingWithoutStorage) {
  BatchPool pool(1);
  pool.Give(Batch{});  // no storage worth keeping
  EXPECT_EQ(pool.Take().capacity(), 0u);
  pool.Give(Batch(3));
  pool.Give(Batch(5));  // over capacity: freed
  EXPECT_EQ(pool.Take().size(), 3u);
  EXPECT_EQ(pool.Take().capacity(), 0u);
}

}  // namespace
}  // namespace zf::sync
