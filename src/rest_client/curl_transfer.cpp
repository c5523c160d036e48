#include "rest_client/curl_transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "rest_client/debug_trace.h"
#include "rest_client/redirects.h"
#include "rest_client/url_text.h"

namespace zf::rest {
namespace {

using std::chrono::ceil;
using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

// libcurl reports its own time-outs; this margin only keeps a stalled exchange from outliving
// its limit if libcurl did not.
constexpr milliseconds kDeadlineSlack{250};
constexpr int kMaxPollMillis = 1000;
// A stated Content-Length is trusted for pre-allocation only up to this size.
constexpr std::size_t kMaxBodyReserve = 64 * 1024 * 1024;
// Spare room after a collected body: the JSON readers parse a text in place when its buffer
// has this much past the end (their parser reads ahead), instead of copying it first.
constexpr std::size_t kBodyReadAhead = 64;
// Bytes already handed out are dropped from the stream buffer once this many pile up.
constexpr std::size_t kCompactAfter = 64 * 1024;
// Receive buffer of every transfer (libcurl's default is 16 KB).
constexpr long kReceiveBufferSize = 512 * 1024;

long Millis(Duration d) {
  return static_cast<long>(std::min<std::int64_t>(ceil<milliseconds>(d).count(), INT_MAX));
}
long Secs(Duration d) {
  return static_cast<long>(std::clamp<std::int64_t>(ceil<seconds>(d).count(), 1, INT_MAX));
}

// "GET" -> "Get", the operation name used in transport error texts.
std::string OperationName(std::string_view method) {
  std::string op(method);
  for (std::size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] + 32);
  }
  return op;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* DefaultUserAgent() {
  static const std::string agent =
      std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
  return agent.c_str();
}

// Sets options until the first one fails.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* handle) : handle_(handle) {}
  template <class T>
  void operator()(CURLoption option, T value) {
    if (rc_ == CURLE_OK) rc_ = curl_easy_setopt(handle_, option, value);
  }
  CURLcode result() const { return rc_; }

 private:
  CURL* handle_;
  CURLcode rc_ = CURLE_OK;
};

bool HasHttp2() {
  static const bool has = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2) != 0;
  return has;
}

curl_slist* BuildHeaderList(const PreparedRequest& request) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next != nullptr) list = next;
  };
  for (const auto& [name, value] : request.headers.entries()) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl adds these on its own; the request carries only what the call asked for.
  for (const char* name : {"Accept", "Expect"}) {
    if (!request.headers.ContainsIgnoringCase(name)) add(std::string(name) + ":");
  }
  if (request.body && !request.headers.ContainsIgnoringCase("Content-Type")) {
    add("Content-Type:");
  }
  return list;
}

}  // namespace

Transfer::Transfer(std::shared_ptr<const PreparedRequest> request, BodyMode mode,
                   std::shared_ptr<ConnectionPool> pool)
    : request_(std::move(request)), mode_(mode), pool_(std::move(pool)) {
  if (Status started = Setup(); !started) {
    done_ = true;
    error_ = started.error();
  }
}

Transfer::~Transfer() {
  Close();
  curl_slist_free_all(header_list_);
}

Status Transfer::Setup() {
  const PreparedRequest& r = *request_;
  const ConnectionSettings& c = r.connection;
  if (r.header_error) {
    return zf::Fail(fmt::format("{} \"{}\": {}", OperationName(r.method), RedactUserinfo(r.url),
                                r.header_error->message()));
  }
  lease_ = pool_->Acquire(PoolKey{c.trust, c.keep_alive});
  CURL* h = lease_.easy();
  if (h == nullptr) return zf::Fail("cannot create an HTTP handle");
  lease_.set_idle_timeout(c.idle_timeout);
  curl_easy_reset(h);
  header_list_ = BuildHeaderList(r);

  OptionSetter set(h);
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are followed by the caller, which decides what may go to the new location.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_ACCEPT_ENCODING, "");
  // Large receive buffers: a page of indicators is over a megabyte, and each buffer's worth
  // costs a wake-up, a read and a body callback.
  set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  // HTTP/2 over TLS where this libcurl speaks it (a libcurl without it refuses the setting).
  if (HasHttp2()) set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_USERAGENT, DefaultUserAgent());
  set(CURLOPT_HTTPHEADER, header_list_);

  set(CURLOPT_CONNECTTIMEOUT_MS, c.connect_timeout > Duration::zero() ? Millis(c.connect_timeout)
                                                                      : static_cast<long>(INT_MAX));
  set(CURLOPT_TIMEOUT_MS, r.timeout > Duration::zero() ? Millis(r.timeout) : 0L);
  if (c.keep_alive < Duration::zero()) {
    set(CURLOPT_TCP_KEEPALIVE, 0L);
  } else {
    // A zero period asks for probes at the usual default interval.
    long period = c.keep_alive == Duration::zero() ? 15L : Secs(c.keep_alive);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, period);
    set(CURLOPT_TCP_KEEPINTVL, period);
  }
  set(CURLOPT_MAXAGE_CONN,
      c.idle_timeout > Duration::zero() ? Secs(c.idle_timeout) : static_cast<long>(INT_MAX));
  if (c.disable_keep_alive) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }

  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (c.trust.ca_file) {
    set(CURLOPT_CAINFO, c.trust.ca_file->empty() ? nullptr : c.trust.ca_file->c_str());
  }
  if (c.trust.ca_path) {
    set(CURLOPT_CAPATH, c.trust.ca_path->empty() ? nullptr : c.trust.ca_path->c_str());
  }
  if (c.proxy) set(CURLOPT_PROXY, c.proxy->c_str());
  if (r.params.stall_bytes_per_second > 0 && r.params.stall_time > Duration::zero()) {
    set(CURLOPT_LOW_SPEED_LIMIT,
        static_cast<long>(std::min<std::int64_t>(r.params.stall_bytes_per_second, LONG_MAX)));
    set(CURLOPT_LOW_SPEED_TIME, Secs(r.params.stall_time));
  }
  if (c.debug) {
    set(CURLOPT_VERBOSE, 1L);
    set(CURLOPT_DEBUGFUNCTION, &WriteDebugTrace);
  }

  const bool sends_empty_body = r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
  if (r.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (r.body || sends_empty_body) {
    static const char kEmpty[] = "";
    // libcurl reads the body straight from the prepared request, which outlives the attempt.
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
    set(CURLOPT_POSTFIELDS, r.body ? r.body->data() : kEmpty);
    if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  set(CURLOPT_WRITEDATA, this);
  if (set.result() != CURLE_OK) return std::unexpected(TransferError(set.result()));

  if (r.timeout > Duration::zero()) {
    deadline_ = SteadyClock::now() + ceil<milliseconds>(r.timeout) + kDeadlineSlack;
  }
  if (CURLMcode mc = curl_multi_add_handle(lease_.multi(), h); mc != CURLM_OK) {
    return zf::Fail(curl_multi_strerror(mc));
  }
  attached_ = true;
  return {};
}

std::size_t Transfer::OnHeader(char* data, std::size_t size, std::size_t count, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  const std::size_t total = size * count;
  if (self->headers_done_) return total;  // trailers
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    self->EndOfHeaderBlock();
  } else if (line.starts_with("HTTP/")) {
    self->block_headers_.clear();
    self->block_has_location_ = false;
  } else if (line.front() == ' ' || line.front() == '\t') {
    if (!self->block_headers_.empty()) {
      auto& value = self->block_headers_.back().second;
      value.append(" ").append(Trim(line));
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view name = Trim(line.substr(0, colon));
    if (EqualsIgnoringCase(name, "Location")) self->block_has_location_ = true;
    self->block_headers_.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  return total;
}

void Transfer::EndOfHeaderBlock() {
  long code = 0;
  curl_easy_getinfo(lease_.easy(), CURLINFO_RESPONSE_CODE, &code);
  // Interim answers are not the response.
  if (code >= 100 && code < 200 && code != 101) return;
  headers_done_ = true;
  status_ = static_cast<int>(code);
  headers_ = std::move(block_headers_);
  for (const auto& [name, value] : headers_) {
    if (block_has_location_ && EqualsIgnoringCase(name, "Location")) {
      redirect_url_ = ResolveLocation(request_->url, value);
    }
  }
  if (mode_ != BodyMode::kCollect) return;
  for (const auto& [name, value] : headers_) {
    if (!EqualsIgnoringCase(name, "Content-Length")) continue;
    std::size_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc()) pending_.reserve(std::min(length, kMaxBodyReserve) + kBodyReadAhead);
  }
}

std::size_t Transfer::OnBody(char* data, std::size_t size, std::size_t count, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  const std::size_t total = size * count;
  if (!self->headers_done_) self->EndOfHeaderBlock();
  const std::int64_t limit = self->request_->params.max_body_size;
  if (limit > 0 && self->received_ + total > static_cast<std::uint64_t>(limit)) {
    // Counted after decoding, so a small compressed answer cannot expand without bound.
    self->Fail(Error(fmt::format("{} \"{}\": response body larger than {} bytes",
                                 OperationName(self->request_->method),
                                 RedactUserinfo(self->request_->url), limit)));
    return 0;  // aborts the transfer
  }
  if (self->mode_ == BodyMode::kStream && self->Pending() >= kStreamBufferLimit) {
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  self->pending_.append(data, total);
  self->received_ += total;
  return total;
}

template <class Ready>
void Transfer::Drive(Ready ready) {
  CURLM* multi = lease_.multi();
  while (!done_ && !ready()) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      Fail(Error(curl_multi_strerror(mc)));
      return;
    }
    CollectFinished();
    if (done_ || ready()) return;
    auto now = SteadyClock::now();
    if (now >= deadline_) {
      Fail(CURLE_OPERATION_TIMEDOUT);
      return;
    }
    int wait = kMaxPollMillis;
    if (deadline_ != SteadyClock::time_point::max()) {
      wait = static_cast<int>(
          std::min<std::int64_t>(wait, ceil<milliseconds>(deadline_ - now).count()));
    }
    if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, wait, nullptr); mc != CURLM_OK) {
      Fail(Error(curl_multi_strerror(mc)));
      return;
    }
  }
}

void Transfer::CollectFinished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(lease_.multi(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    done_ = true;
    if (msg->data.result != CURLE_OK && !error_) error_ = TransferError(msg->data.result);
  }
}

void Transfer::Fail(CURLcode code) { Fail(TransferError(code)); }

void Transfer::Fail(Error error) {
  done_ = true;
  if (!error_) error_ = std::move(error);
}

Error Transfer::TransferError(CURLcode code) const {
  std::string detail =
      error_buffer_[0] != '\0' ? std::string(error_buffer_) : std::string(curl_easy_strerror(code));
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  if (code == CURLE_OPERATION_TIMEDOUT && error_buffer_[0] == '\0') {
    detail = "request time limit exceeded";
  }
  return Error(fmt::format("{} \"{}\": {}", OperationName(request_->method),
                           RedactUserinfo(request_->url), RedactUserinfo(detail)),
               code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::kTimeout : ErrorKind::kGeneric);
}

Status Transfer::AwaitResponse() {
  if (attached_) Drive([this] { return headers_done_; });
  if (headers_done_) return {};
  if (error_) return std::unexpected(*error_);
  // The exchange ended cleanly without a header block libcurl reported to us.
  EndOfHeaderBlock();
  headers_done_ = true;
  return {};
}

Result<std::string> Transfer::TakeBody() {
  if (attached_) Drive([] { return false; });
  if (error_) return std::unexpected(*error_);
  std::string body = std::move(pending_);
  body.erase(0, pending_pos_);
  pending_.clear();
  pending_pos_ = 0;
  return body;
}

Result<std::size_t> Transfer::Read(char* buffer, std::size_t size) {
  if (closed_) return zf::Fail("read on a closed response body");
  if (size == 0) return 0;
  while (true) {
    if (std::size_t available = Pending(); available > 0) {
      std::size_t n = std::min(available, size);
      std::memcpy(buffer, pending_.data() + pending_pos_, n);
      pending_pos_ += n;
      if (pending_pos_ == pending_.size()) {
        pending_.clear();
        pending_pos_ = 0;
      } else if (pending_pos_ >= kCompactAfter) {
        pending_.erase(0, pending_pos_);
        pending_pos_ = 0;
      }
      return n;
    }
    if (done_) {
      if (error_) return std::unexpected(*error_);
      return 0;
    }
    if (paused_) {
      paused_ = false;
      // May hand over held-back data right away, through OnBody.
      if (CURLcode rc = curl_easy_pause(lease_.easy(), CURLPAUSE_CONT); rc != CURLE_OK) Fail(rc);
      continue;
    }
    Drive([this] { return Pending() > 0; });
  }
}

void Transfer::Close() {
  closed_ = true;
  if (!attached_) {
    lease_ = ConnectionPool::Lease();
    return;
  }
  CURL* h = lease_.easy();
  // Detaching an unfinished exchange aborts it and closes its connection; a finished one
  // leaves the connection in the entry's cache. The reset drops every pointer into this
  // object before the handle goes back to the pool.
  curl_multi_remove_handle(lease_.multi(), h);
  curl_easy_reset(h);
  attached_ = false;
  lease_ = ConnectionPool::Lease();
}

}  // namespace zf::rest
