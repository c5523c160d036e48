// Internals of the Falcon client shared by its source files (and its tests): the client's
// state, the token exchange, the status loop every Falcon call runs, and the option lists each
// call hands to the request layer.
//
// Client::State is owned by its Client. The renewal thread reads and writes it through a plain
// reference; ~Client stops and joins that thread before the state goes away. The token is the
// only member that changes after creation and is guarded by its own lock; everything else is
// written once in NewClient and read-only afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crowdstrike/client.h"

namespace zf::crowdstrike {

inline constexpr std::chrono::minutes kTokenRenewalPeriod{10};
inline constexpr int kStatusTries = 20;
inline constexpr std::string_view kAuthProblem =
    "authentication problem got response 401 from server";

struct StatusLoopRules;
struct UploadRows;

struct Client::State {
  State(ClientConfig config_in, ClientDeps deps_in) : config(std::move(config_in)), deps(deps_in) {}

  // Requests a token and, on success, makes it the current one. The previous token stays in
  // use when this fails.
  Status Authenticate();
  // The renewal task: every 10 minutes a new token, until `stop` is requested.
  void AuthUpdate(std::stop_token stop);

  std::string CurrentToken() const {
    std::lock_guard lock(token_mutex);
    return token;
  }

  // One GET through the status loop; the answer read into `page`, which may hold an earlier
  // page: its storage is reused, its contents replaced.
  Status PerformQuery(std::string_view endpoint, const std::string& token, std::int64_t timeout,
                      std::string_view query, IocDetail& page);

  // One bulk insert or update of `body` through the status loop, its answer's rows read into
  // `rows`. A call that fails as a whole wrote none of the indicators: each is refused under
  // "<metricPrefix>writeFailed" and the error returned.
  using WriteOptions = std::vector<rest::APIOptions> (*)(const ClientConfig&, const std::string&,
                                                         const std::string&);
  Status SendBulkWrite(const StatusLoopRules& rules, std::string_view endpoint,
                       WriteOptions options, const IocCreateRequest& body,
                       std::string_view metric_prefix, UploadRows& rows);

  // Written only in NewClient, before the renewal thread starts; Token there is the token
  // obtained at creation.
  ClientConfig config;
  const ClientDeps deps;
  mutable std::mutex token_mutex;
  std::string token;  // guarded by token_mutex
  std::jthread renewal;
};

// Percent-encodes `text` as a URL query component: letters, digits and - _ . ~ stay, a space
// becomes "+", every other byte becomes %XX with upper-case hex digits.
std::string QueryEscape(std::string_view text);
void AppendQueryEscaped(std::string& out, std::string_view text);

// The form body of a token request: client_id, client_secret and grant_type, in that order,
// then member_cid when the configuration names a member tenant.
std::string TokenRequestForm(const ClientConfig& config);
// Reads the token answer: the access_token member, which must be a JSON string.
Result<std::string> ParseTokenAnswer(std::string_view body);

// The request layer options of each call, in the order they are handed over.
std::vector<rest::APIOptions> AuthOptions(const ClientConfig& config, std::string form);
std::vector<rest::APIOptions> QueryOptions(const std::string& token, std::int64_t timeout,
                                           std::string_view query);
std::vector<rest::APIOptions> InsertOptions(const ClientConfig& config, const std::string& token,
                                            const std::string& json);
std::vector<rest::APIOptions> UpdateOptions(const ClientConfig& config, const std::string& token,
                                            const std::string& json);
std::vector<rest::APIOptions> DeleteOptions(const ClientConfig& config, const std::string& token,
                                            const std::string& query);

// How one Falcon call treats the statuses of its tries; the calls differ in these points.
struct StatusLoopRules {
  // Statuses whose answer is evaluated at once.
  std::set<int> evaluated;
  // Context of a request-layer error, e.g. "error while search an IOC: %w".
  std::string_view transport_error;
  // True: a request-layer error ends the call before its status is looked at. False: only
  // when the status is none the loop acts on (evaluated, 401, 429).
  bool transport_error_first = true;
  // Status 408 waits 10 seconds instead of the growing pause.
  bool short_wait_on_408 = false;
  // Any other status: warn (and log the answer at debug level) before the pause instead of
  // warning after it.
  bool warn_before_pause = false;
};

struct StatusLoopOutcome {
  std::string body;        // the last answer's body
  bool evaluated = false;  // false when all 20 tries ended without an evaluated status
};

// Runs up to 20 tries of `send` under `rules`: 401 fails with kAuthProblem (kind
// kAuthentication), 429 waits silently
// for the pause the answer announces (RateGate), other statuses wait try x 10 s and warn "get
// error %d from crowdstrike API retry %d of 20". Every try first passes deps.rate. All pauses go
// through deps.clock.
Result<StatusLoopOutcome> RunStatusLoop(const ClientDeps& deps, const StatusLoopRules& rules,
                                        const std::function<rest::BodyResponse()>& send);

// The five indicator types named in Falcon's limit messages.
inline constexpr std::string_view kLimitTypes[] = {"sha256", "md5", "domain", "ipv4", "ipv6"};
// Records with `reported` every type that `message` names.
void RecordLimitTypes(std::string_view message, bool reported, ExceededTypes& exceeded);

// Tells deps.refusals (if any) about every indicator of `body`: none of them was stored.
void RefuseAll(const ClientDeps& deps, const IocCreateRequest& body, std::string_view metric_prefix,
               std::string_view reason, std::string_view counter);
// Tells deps.refusals (if any) about the indicator of one answer row that was not stored; its
// type is taken from the first indicator of `body` with the row's value.
void RefuseRow(const ClientDeps& deps, const IocCreateRequest& body, std::string_view metric_prefix,
               std::string_view value, std::string_view reason, std::string_view counter);

// The debug line "avg inserts per sec  <rate>" for `total` indicators since `start`.
void LogInsertRate(const ClientDeps& deps, std::int64_t total, Clock::TimePoint start);
// Six decimals; infinities and not-a-number spelt "+Inf", "-Inf" and "NaN".
std::string FormatFixed6(double value);

}  // namespace zf::crowdstrike
