// A pool of libcurl handles and the idle connections they keep, owned by the RestClient whose
// calls use it (one per process in the program).
//
// A pool entry is one easy handle driven through its own multi handle; the multi handle owns
// the entry's connection cache. An entry is leased to exactly one attempt at a time and handed
// back when the attempt (or the body stream made from it) ends, so no handle is ever used by
// two threads at once and no call's options can reach another call's request.
//
// Entries are grouped by the settings a connection is dialled with (TLS trust and TCP
// keep-alive). An attempt only ever gets an entry whose connections were dialled with its own
// settings, so a reused connection is indistinguishable from a fresh one for that call. Idle
// entries are closed once they have waited longer than the idle lifetime of their last call,
// and the pool keeps at most a bounded number of them.
//
// Thread-safe: one mutex guards the idle list; handles are set up and torn down outside it.
// The client and every transfer running share ownership of the pool, so a body stream that
// outlives its client still hands its handle back to a live pool. In the program the client
// lives until the process ends (which runs no destructors), so threads still running at exit
// never find the pool gone.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "rest_client/prepared_request.h"

namespace zf::rest {

// What makes two connections interchangeable for a request.
struct PoolKey {
  TrustSettings trust;
  Duration keep_alive{};
  bool operator==(const PoolKey&) const = default;
};

class ConnectionPool {
 public:
  class Lease;

  // An entry for `key`: the most recently used idle one, or a new one. The lease is empty
  // (easy() == nullptr) only when libcurl cannot allocate a handle.
  Lease Acquire(const PoolKey& key);

  // Closes every idle entry and its connections now; leased entries are not affected.
  void CloseIdle();

  ConnectionPool() = default;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool();

 private:
  struct Entry;
  struct EntryDeleter {
    void operator()(Entry* entry) const;
  };
  using EntryPtr = std::unique_ptr<Entry, EntryDeleter>;

  void Release(EntryPtr entry, Duration idle_timeout);
  // Moves the entries that waited too long (or exceed the cap) out of the idle list.
  std::vector<EntryPtr> TakeExpiredLocked(std::chrono::steady_clock::time_point now);

  mutable std::mutex mutex_;
  std::vector<EntryPtr> idle_;  // guarded by mutex_; least recently used first
};

// One leased entry. Move-only; hands the entry back to the pool when destroyed.
class ConnectionPool::Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  CURL* easy() const;
  CURLM* multi() const;
  // The idle lifetime that applies once the entry is back in the pool.
  void set_idle_timeout(Duration idle_timeout) { idle_timeout_ = idle_timeout; }

 private:
  friend class ConnectionPool;
  Lease(ConnectionPool* pool, EntryPtr entry) : pool_(pool), entry_(std::move(entry)) {}
  void Return();

  ConnectionPool* pool_ = nullptr;
  EntryPtr entry_;
  Duration idle_timeout_{};
};

}  // namespace zf::rest
