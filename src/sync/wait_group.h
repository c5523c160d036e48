// Counts running tasks: each is registered with Add before it starts and calls Done when it
// ends; Wait returns once the count is back to zero. Thread-safe.
#pragma once

#include <condition_variable>
#include <mutex>

namespace zf::sync {

class WaitGroup {
 public:
  void Add(int n) {
    std::lock_guard lock(mutex_);
    count_ += n;
  }
  void Done() {
    std::lock_guard lock(mutex_);
    if (--count_ <= 0) done_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int count_ = 0;
};

}  // namespace zf::sync
