// One attempt of a request over libcurl, driven by the calling thread.
//
// A Transfer leases a handle from the ConnectionPool, sets it up from the prepared request and
// runs the exchange through the handle's multi interface. AwaitResponse() returns as soon as
// the final response's header block is in (interim 1xx answers are skipped; redirects are not
// followed, see redirects.h), which separates a failed attempt from a failed body read. The
// body is then either collected whole (kCollect) or handed out piece by piece (kStream): in stream
// mode at most about kStreamBufferLimit bytes are held, because the transfer pauses while the
// reader is behind. The per-attempt time limit counts from the start of the attempt and covers the
// body, however long the reader takes.
//
// A Transfer is used by one thread at a time (it may move between threads). Destroying or
// closing it aborts an unfinished exchange, closes that connection and returns the handle to
// the pool; a finished exchange leaves its connection for reuse.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "rest_client/connection_pool.h"
#include "rest_client/http_headers.h"
#include "rest_client/prepared_request.h"

namespace zf::rest {

class Transfer {
 public:
  enum class BodyMode { kCollect, kStream };
  static constexpr std::size_t kStreamBufferLimit = 256 * 1024;

  // Starts the attempt on a handle leased from `pool`, which the transfer keeps alive until it
  // has handed the handle back. Set-up failures surface from AwaitResponse().
  Transfer(std::shared_ptr<const PreparedRequest> request, BodyMode mode,
           std::shared_ptr<ConnectionPool> pool);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Runs until the final response's headers have arrived. Fails when the attempt failed
  // before that; a timeout carries ErrorKind::kTimeout.
  Status AwaitResponse();

  // After a successful AwaitResponse():
  int status() const { return status_; }
  // The final response's header lines in arrival order, names as the server sent them.
  const std::vector<HeaderList::Entry>& response_headers() const { return headers_; }
  // The absolute URL the response's Location header points to; empty without one.
  const std::string& redirect_url() const { return redirect_url_; }

  // kCollect: the rest of the body, decoded.
  Result<std::string> TakeBody();
  // kStream: up to `size` bytes of the body; 0 at its end. Errors repeat on later calls.
  Result<std::size_t> Read(char* buffer, std::size_t size);
  // True once the whole exchange has ended (successfully or not).
  bool finished() const { return done_; }

  // Ends the attempt now; idempotent.
  void Close();

 private:
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);

  Status Setup();
  void EndOfHeaderBlock();
  // Drives the exchange until `ready()` holds or it has ended.
  template <class Ready>
  void Drive(Ready ready);
  void CollectFinished();
  void Fail(CURLcode code);
  void Fail(Error error);
  Error TransferError(CURLcode code) const;
  std::size_t Pending() const { return pending_.size() - pending_pos_; }

  std::shared_ptr<const PreparedRequest> request_;
  BodyMode mode_;
  // Declared before the lease: the lease goes back to the pool before the pool can go.
  std::shared_ptr<ConnectionPool> pool_;
  ConnectionPool::Lease lease_;
  curl_slist* header_list_ = nullptr;
  bool attached_ = false;
  bool closed_ = false;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  char error_buffer_[CURL_ERROR_SIZE] = {};

  // Response state, written by the callbacks while the owning thread drives the transfer.
  std::vector<HeaderList::Entry> block_headers_;
  bool block_has_location_ = false;
  bool headers_done_ = false;
  int status_ = 0;
  std::vector<HeaderList::Entry> headers_;
  std::string redirect_url_;
  std::string pending_;
  std::size_t pending_pos_ = 0;
  std::uint64_t received_ = 0;  // body bytes taken in so far, after decoding
  bool paused_ = false;

  bool done_ = false;
  std::optional<Error> error_;  // set when the exchange ended in failure
};

}  // namespace zf::rest
