// Detached threads that end as soon as they start, in quick succession: the pattern of import
// workers that find no client. Every thread must start and run, however the previous ones end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace zf::platform {
namespace {

TEST(DetachedThreadTest, ShortLivedThreadsAllRunAndTheWaiterWakes) {
  struct Count {
    std::mutex mutex;
    std::condition_variable done;
    int left = 0;
  };
  for (int round = 0; round < 300; ++round) {
    auto count = std::make_shared<Count>();
    count->left = 3;
    for (int i = 0; i < 3; ++i) {
      StartDetachedThread([count] {
        std::lock_guard lock(count->mutex);
        if (--count->left == 0) count->done.notify_all();
      });
    }
    std::unique_lock lock(count->mutex);
    count->done.wait(lock, [&] { return count->left == 0; });
  }
}

}  // namespace
}  // namespace zf::platform
