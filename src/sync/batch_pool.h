// Spent batches, handed back by the import workers once written, so that the run builds the
// next batches in their storage: the texts and lists of a thousand indicators are then not
// allocated and freed again for every batch.
//
// Thread-safe. A batch taken from the pool still holds the records it was last filled with;
// BatchBuilder overwrites or drops every one of them.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "common/bounded_queue.h"
#include "crowdstrike/model.h"

namespace zf::sync {

using Batch = std::vector<crowdstrike::IOCModel>;
// The batches of one write phase, from the run's thread to the import workers.
using BatchQueue = BoundedQueue<Batch>;

class BatchPool {
 public:
  // Keeps at most `capacity` spent batches; more are simply freed.
  explicit BatchPool(std::size_t capacity) : capacity_(capacity) {}
  // A spent batch, or an empty one when none is left.
  Batch Take();
  void Give(Batch batch);

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::vector<Batch> spent_;
};

// Builds batches one record at a time in the storage of spent ones.
class BatchBuilder {
 public:
  // `expected`: the usual number of records of a batch, reserved up front.
  BatchBuilder(BatchPool& pool, std::size_t expected);
  ~BatchBuilder();
  BatchBuilder(const BatchBuilder&) = delete;
  BatchBuilder& operator=(const BatchBuilder&) = delete;

  // The slot of the next record. It holds whatever it last held: the caller assigns or swaps
  // a whole record into it.
  crowdstrike::IOCModel& Next();
  // Takes back the record the last Next handed out (its slot keeps what it holds).
  void DropLast() { --size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The records added since the last Finish, as a batch of its own; building starts afresh.
  Batch Finish();

 private:
  void Start();

  BatchPool& pool_;
  const std::size_t expected_;
  Batch current_;
  std::size_t size_ = 0;
};

}  // namespace zf::sync
