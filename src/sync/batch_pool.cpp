#include "sync/batch_pool.h"

#include <utility>

namespace zf::sync {

Batch BatchPool::Take() {
  std::lock_guard lock(mutex_);
  if (spent_.empty()) return {};
  Batch batch = std::move(spent_.back());
  spent_.pop_back();
  return batch;
}

void BatchPool::Give(Batch batch) {
  if (batch.capacity() == 0) return;
  std::lock_guard lock(mutex_);
  if (spent_.size() < capacity_) spent_.push_back(std::move(batch));
}

BatchBuilder::BatchBuilder(BatchPool& pool, std::size_t expected)
    : pool_(pool), expected_(expected) {
  Start();
}

BatchBuilder::~BatchBuilder() { pool_.Give(std::move(current_)); }

void BatchBuilder::Start() {
  current_ = pool_.Take();
  current_.reserve(expected_);
  size_ = 0;
}

crowdstrike::IOCModel& BatchBuilder::Next() {
  if (size_ == current_.size()) current_.emplace_back();
  return current_[size_++];
}

Batch BatchBuilder::Finish() {
  current_.resize(size_);
  Batch done = std::move(current_);
  Start();
  return done;
}

}  // namespace zf::sync
