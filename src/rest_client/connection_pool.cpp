/*
 * Lends out pairs of curl easy and multi handles, so a later call with an equal key can reuse
 * them. Acquire moves a matching entry out of idle_ or creates one; the Lease then owns it alone
 * and its Return passes it to Release. The mutex guards idle_, not a leased entry, and expired
 * handles are closed after unlocking. A lease keeps a plain pointer to the pool, so the pool must
 * outlive it.
 */
#include "rest_client/connection_pool.h"

#include <algorithm>

namespace zf::rest {
namespace {

// Enough for every worker thread's entry plus the main flow's, with room to spare.
constexpr std::size_t kMaxIdleEntries = 64;

}  // namespace

struct ConnectionPool::Entry {
  PoolKey key;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::chrono::steady_clock::time_point idle_since;
  Duration idle_timeout{};
};

void ConnectionPool::EntryDeleter::operator()(Entry* entry) const {
  // The easy handle is never attached to the multi handle while idle, so both can go.
  if (entry->multi != nullptr) curl_multi_cleanup(entry->multi);
  if (entry->easy != nullptr) curl_easy_cleanup(entry->easy);
  delete entry;
}

ConnectionPool::~ConnectionPool() = default;

ConnectionPool::Lease ConnectionPool::Acquire(const PoolKey& key) {
  std::vector<EntryPtr> expired;
  EntryPtr found;
  {
    std::lock_guard lock(mutex_);
    expired = TakeExpiredLocked(std::chrono::steady_clock::now());
    // Searches from the back, where Release appends, so the most recently returned match is taken.
    auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                           [&](const EntryPtr& e) { return e->key == key; });
    if (it != idle_.rend()) {
      found = std::move(*it);
      // A reverse iterator's base() lies one past its element, so std::next is needed to reach the
      // emptied slot. With three entries and a match at index 2, this erases index 2.
      idle_.erase(std::next(it).base());
    }
  }
  expired.clear();  // closes their connections outside the lock
  if (!found) {
    found.reset(new Entry());
    found->key = key;
    found->easy = curl_easy_init();
    found->multi = curl_multi_init();
    // The half-built entry is still owned by found, whose deleter frees whichever handle was
    // created.
    if (found->easy == nullptr || found->multi == nullptr) return Lease();
  }
  return Lease(this, std::move(found));
}

void ConnectionPool::Release(EntryPtr entry, Duration idle_timeout) {
  auto now = std::chrono::steady_clock::now();
  entry->idle_since = now;
  entry->idle_timeout = idle_timeout;
  std::vector<EntryPtr> expired;
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(entry));
    expired = TakeExpiredLocked(now);
  }
}

std::vector<ConnectionPool::EntryPtr> ConnectionPool::TakeExpiredLocked(
    std::chrono::steady_clock::time_point now) {
  std::vector<EntryPtr> expired;
  auto stale = [&](const EntryPtr& e) {
    // A timeout of zero or less never expires; with 10 s, an entry idle for exactly 10 s stays.
    return e->idle_timeout > Duration::zero() && now - e->idle_since > e->idle_timeout;
  };
  for (auto& e : idle_) {
    if (stale(e)) expired.push_back(std::move(e));
  }
  // Moved-out slots are null and must go before the size is checked.
  std::erase_if(idle_, [](const EntryPtr& e) { return !e; });
  while (idle_.size() > kMaxIdleEntries) {
    // The front has been idle longest; a 65th entry pushes it out.
    expired.push_back(std::move(idle_.front()));
    idle_.erase(idle_.begin());
  }
  return expired;
}

void ConnectionPool::CloseIdle() {
  std::vector<EntryPtr> idle;
  {
    std::lock_guard lock(mutex_);
    idle.swap(idle_);
  }
}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      entry_(std::move(other.entry_)),
      idle_timeout_(other.idle_timeout_) {}

ConnectionPool::Lease& ConnectionPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // Sends the current entry back to its pool first; overwriting it would destroy its handles.
    Return();
    pool_ = std::exchange(other.pool_, nullptr);
    entry_ = std::move(other.entry_);
    idle_timeout_ = other.idle_timeout_;
  }
  return *this;
}

ConnectionPool::Lease::~Lease() { Return(); }

void ConnectionPool::Lease::Return() {
  if (pool_ != nullptr && entry_) pool_->Release(std::move(entry_), idle_timeout_);
  pool_ = nullptr;
  entry_.reset();
}

CURL* ConnectionPool::Lease::easy() const { return entry_ ? entry_->easy : nullptr; }
CURLM* ConnectionPool::Lease::multi() const { return entry_ ? entry_->multi : nullptr; }

}  // namespace zf::rest
