/*
 * Runs a call from its options to its answer. The three request methods share one path: Prepare
 * builds the request, which is then frozen behind a shared const pointer, and RunAttempts sends it
 * through a Transfer until a response arrives, following redirects within each attempt. They
 * differ in the body mode and in what they take from the finished transfer: the whole body, the
 * headers, or the transfer itself as a stream. Calls on one client share its connection pool and
 * its tally.
 */
#include "rest_client/rest_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "rest_client/curl_transfer.h"
#include "rest_client/http_headers.h"
#include "rest_client/prepared_request.h"
#include "rest_client/redirects.h"

namespace zf::rest {
namespace {

constexpr std::string_view kFetchError = "error while fetching data from endpoint : %w";

// The response body of GetBody: the attempt's transfer, read on demand.
class TransferStream final : public BodyStream {
 public:
  explicit TransferStream(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  // A caller may have closed the stream already, so Transfer::Close has to bear a second call.
  ~TransferStream() override { Close(); }

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    return transfer_->Read(buffer, size);
  }
  void Close() override { transfer_->Close(); }

 private:
  std::unique_ptr<Transfer> transfer_;
};

// What the attempt loop ends with: the transfer whose response arrived, or the status and
// error the call returns.
struct AttemptOutcome {
  std::unique_ptr<Transfer> transfer;
  int status = 0;
  std::optional<Error> err;
};

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  // call_once makes concurrent callers wait until the first one has finished, so the
  // initialisation is done whenever GlobalInit returns.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct RestClient::Impl {
  Impl(Clock& clock_in, std::FILE* retry_output_in, double time_limit_scale_in)
      : clock(clock_in), retry_output(retry_output_in), time_limit_scale(time_limit_scale_in) {}

  Clock& clock;
  std::FILE* retry_output;
  double time_limit_scale;
  RequestTally tally;
  // The client's idle connections, shared with the transfers (and body streams) still running.
  std::shared_ptr<ConnectionPool> pool = std::make_shared<ConnectionPool>();

  Result<PreparedRequest> Prepare(std::string_view endpoint,
                                  const std::vector<APIOptions>& opts) const {
    auto prepared = PrepareRequest(endpoint, opts);
    auto scaled = [this](Duration d) {
      return std::chrono::duration_cast<Duration>(
          std::chrono::duration<double, Duration::period>(d.count() * time_limit_scale));
    };
    // A limit of zero or below means none, so it is left unscaled. A scale of 0.1 turns 30 s into
    // 3 s.
    if (prepared && time_limit_scale != 1.0 && prepared->timeout > Duration::zero()) {
      prepared->timeout = scaled(prepared->timeout);
    }
    if (prepared && time_limit_scale != 1.0) {
      prepared->params.stall_time = scaled(prepared->params.stall_time);
    }
    return prepared;
  }

  void WriteRetryLine(std::int64_t attempt) const {
    if (retry_output == nullptr) return;
    std::string line = fmt::format("retry: {} \n", attempt);
    std::fwrite(line.data(), 1, line.size(), retry_output);
    std::fflush(retry_output);
  }

  // Follows the redirects of an answered attempt (see redirects.h). A refused or endless
  // redirect is final and is not repeated; a failure of a later hop counts as the attempt's.
  struct Followed {
    Status answered;
    std::optional<Error> refused;
  };
  // `transfer` comes in answered and is replaced hop by hop, so after a later hop fails it holds
  // that failed transfer, and otherwise the last one that was answered.
  Followed FollowRedirects(const std::shared_ptr<const PreparedRequest>& request,
                           Transfer::BodyMode mode, std::unique_ptr<Transfer>& transfer) const {
    std::shared_ptr<const PreparedRequest> current = request;
    for (int hops = 0; IsRedirect(transfer->status(), transfer->redirect_url()); ++hops) {
      // Ten hops are followed; an eleventh redirect in a row ends the call.
      if (hops == kMaxRedirects) {
        return {{}, Error(fmt::format("stopped after {} redirects", kMaxRedirects))};
      }
      // Judged against the hop just made, not the first request, so credentials dropped on the way
      // to another origin stay dropped even if a later hop leads back.
      auto next = RedirectedRequest(*current, transfer->status(), transfer->redirect_url());
      if (!next) return {{}, next.error()};
      // The next request holds its own copy of the target, so the old transfer can go before the
      // new one starts.
      transfer.reset();
      current = std::make_shared<const PreparedRequest>(std::move(*next));
      transfer = std::make_unique<Transfer>(current, mode, pool);
      if (Status answered = transfer->AwaitResponse(); !answered) return {answered, {}};
    }
    return {};
  }

  // Every attempt sends the complete prepared request: same method, URL, headers and body.
  AttemptOutcome RunAttempts(const std::shared_ptr<const PreparedRequest>& request,
                             Transfer::BodyMode mode, bool announce_retries) {
    const APIParams& p = request->params;
    std::optional<Error> last;
    for (std::int64_t i = 0; i < p.retry_count;) {
      auto transfer = std::make_unique<Transfer>(request, mode, pool);
      Status answered = transfer->AwaitResponse();
      if (answered) {
        Followed followed = FollowRedirects(request, mode, transfer);
        if (followed.refused) {
          tally.Count(request->method, request->url, 0);
          return {nullptr, -1, Error::Wrap(kFetchError, *followed.refused)};
        }
        answered = std::move(followed.answered);
      }
      // One entry per attempt, under the first URL even after redirects; the status is that of the
      // last hop.
      tally.Count(request->method, request->url, answered ? transfer->status() : 0);
      if (answered) return {std::move(transfer), 0, std::nullopt};
      transfer.reset();
      // Tallied as failed above, then returned without an error; the 408 alone tells the caller.
      if (answered.error().IsTimeout() && !p.retry_on_timeout) return {nullptr, 408, std::nullopt};
      // i is still the old number here, so the first failure writes "retry: 0".
      if (announce_retries) WriteRetryLine(i);
      ++i;
      // i was raised first, so the wait grows with each failure: with an offset of 2 s it is 2 s
      // after the first and 4 s after the second.
      clock.Sleep(i * p.retry_offset);
      last = answered.error();
    }
    // `last` is empty here only when the retry count is zero or below, as the loop body then never
    // ran.
    if (!last) last = Error(fmt::format("no attempt made (retry count {})", p.retry_count));
    return {nullptr, -1, Error::Wrap(kFetchError, *last)};
  }
};

RestClient::RestClient(Clock& clock, std::FILE* retry_output, double time_limit_scale)
    : impl_(std::make_unique<Impl>(clock, retry_output, time_limit_scale)) {
  GlobalInit();
}

RestClient::~RestClient() = default;

const RequestTally& RestClient::tally() const { return impl_->tally; }

void RestClient::CloseIdleConnections() { impl_->pool->CloseIdle(); }

BodyResponse RestClient::RequestApi(std::string_view endpoint,
                                    const std::vector<APIOptions>& opts) {
  auto prepared = impl_->Prepare(endpoint, opts);
  if (!prepared) return {{}, 0, prepared.error(), {}};
  auto request = std::make_shared<const PreparedRequest>(std::move(*prepared));
  auto outcome = impl_->RunAttempts(request, Transfer::BodyMode::kCollect, true);
  if (!outcome.transfer) return {{}, outcome.status, std::move(outcome.err), {}};
  int status = outcome.transfer->status();
  auto headers = outcome.transfer->response_headers();
  auto body = outcome.transfer->TakeBody();
  // Status and headers are still returned when the body fails. The call is not repeated, as the
  // attempt loop has already ended.
  if (!body) {
    return {
        {}, status, Error::Wrap("error reading resp body : %w", body.error()), std::move(headers)};
  }
  return {std::move(*body), status, std::nullopt, std::move(headers)};
}

HeaderResponse RestClient::RequestHeader(std::string_view endpoint,
                                         const std::vector<APIOptions>& opts) {
  auto prepared = impl_->Prepare(endpoint, opts);
  if (!prepared) return {{}, 0, prepared.error()};
  auto request = std::make_shared<const PreparedRequest>(std::move(*prepared));
  auto outcome = impl_->RunAttempts(request, Transfer::BodyMode::kStream, false);
  if (!outcome.transfer) return {{}, outcome.status, std::move(outcome.err)};
  HeaderResponse response{{}, outcome.transfer->status(), std::nullopt};
  for (const auto& [name, value] : outcome.transfer->response_headers()) {
    // Names that differ only in case meet under one canonical key: "x-a: 1" and "X-A: 2" become "1
    // 2".
    auto [it, inserted] = response.headers.try_emplace(CanonicalHeaderKey(name), value);
    if (!inserted) it->second.append(" ").append(value);
  }
  outcome.transfer->Close();
  return response;
}

StreamResponse RestClient::GetBody(std::string_view endpoint, const std::vector<APIOptions>& opts) {
  auto prepared = impl_->Prepare(endpoint, opts);
  if (!prepared) return {nullptr, 0, prepared.error()};
  auto request = std::make_shared<const PreparedRequest>(std::move(*prepared));
  auto outcome = impl_->RunAttempts(request, Transfer::BodyMode::kStream, false);
  if (!outcome.transfer) return {nullptr, outcome.status, std::move(outcome.err)};
  int status = outcome.transfer->status();
  return {std::make_unique<TransferStream>(std::move(outcome.transfer)), status, std::nullopt};
}

}  // namespace zf::rest
