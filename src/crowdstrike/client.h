// The Falcon IOC management API client.
//
// NewClient obtains a bearer token (OAuth2 client credentials) at once and starts a background
// task that renews it every 10 minutes until the process ends (or the client is destroyed,
// which only tests do). The token is exchanged atomically: every request carries the previous
// or the new token, whole. Apart from that a client is used by the one thread that made it.
//
// Destroying a client stops its renewal task and waits for it: a renewal in flight finishes
// first. The renewal task holds no reference to the Client, so it never keeps one alive.
//
// Every call sends the User-Agent "zorvik-curatedfeed/1.0" and retries over HTTP statuses on
// its own (20 tries; after 429 the pause the answer's X-RateLimit-RetryAfter announces, 60 s
// without one, shared by every client of the RateGate; try x 10 s otherwise), all pauses through
// the Clock. Every request, token requests included, first passes the RateGate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "crowdstrike/metric.h"
#include "crowdstrike/model.h"
#include "crowdstrike/rate_gate.h"
#include "logging/logger.h"
#include "outcome/refusals.h"
#include "rest_client/rest_client.h"

namespace zf::crowdstrike {

inline constexpr std::string_view kUserAgent = "zorvik-curatedfeed/1.0";

inline constexpr std::string_view kAuthEndpoint = "/oauth2/token";
inline constexpr std::string_view kIocDetailsBatch = "/iocs/combined/indicator/v1";
inline constexpr std::string_view kIocMatchCount = "/indicators/aggregates/devices-count/v1";
inline constexpr std::string_view kIocInsertBulk = "/iocs/entities/indicators/v1";
inline constexpr std::string_view kIocUpdateBulk = "/iocs/entities/indicators/v1";
inline constexpr std::string_view kIocDelete = "/iocs/entities/indicators/v1";

// The settings of one client (not serialized).
struct ClientConfig {
  std::string client_id;
  std::string client_secret;
  std::string token;                 // filled by the client
  std::string cloud;                 // API base URL; paths are appended as they are
  std::int64_t connect_timeout = 0;  // seconds
  // Empty: the API client's own tenant. Otherwise every token is asked for this member tenant
  // (member_cid on the token form), so every call of the client works in it.
  std::string member_cid;
};

// What every client needs from the process. All must outlive the clients.
struct ClientDeps {
  rest::RestClient& rest;
  logging::Logger& log;
  Clock& clock;
  // The process's shared view of the request budget; nullptr: each call keeps its own (the
  // waits after 429 still apply, but are not shared, and nothing is paced).
  RateGate* rate = nullptr;
  // Where indicators that a write did not store are told (none: they are only counted).
  outcome::Refusals* refusals = nullptr;
};

// Indicator type -> whether the reached limit has been reported (per import worker).
using ExceededTypes = std::unordered_map<std::string, bool>;

// Called once per page, in page order, on the paging thread. Its error is not examined.
using PageCallback =
    std::function<Status(const std::vector<Resource>& page, std::string_view metric_prefix)>;

// How a successful walk ended.
struct PagingOutcome {
  // False when the walk stopped before the end of the listing because the service's paging
  // could not be followed (a cursor that did not move, a page without a limit): indicators
  // after that point were never handed to the callback.
  bool complete = true;
};

// The text of the error AddIoc fails with when the tenant takes no more indicators.
inline constexpr std::string_view kMaxIocsHit = "max iocs hit";

class Client {
 public:
  // Authenticates and starts the token renewal. Error: "could not authenticate: %w".
  static Result<std::shared_ptr<Client>> NewClient(ClientConfig config, ClientDeps deps);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Walks every indicator matching `query` (empty: all), `limit` per page (negative: none).
  // `outcome`, when given, says whether a successful walk reached the end of the listing.
  Status GetDetailsBatchPaging(std::string_view query, std::int64_t limit,
                               std::string_view metric_prefix, const PageCallback& callback,
                               PagingOutcome* outcome = nullptr);
  // Device counts of one indicator; Falcon's "Resource Not Found" (a kNotFound error of the
  // query) gives an empty list.
  Result<std::vector<Resource>> GetMatchCount(std::string_view value, std::string_view ioc_type);

  // Bulk insert; the error kMaxIocsHit, of kind kTenantFull, when the tenant is full.
  Status AddIoc(const IocCreateRequest& body, bool ignore_duplicates, Metric& metric,
                std::string_view metric_prefix, ExceededTypes& exceeded_ioc_types);
  // Bulk update; every indicator carries its tenant id.
  Status UpdateIoc(const IocCreateRequest& body, Metric& metric, std::string_view metric_prefix,
                   ExceededTypes& exceeded_ioc_types);
  // Bulk delete by tenant id.
  Status DeleteIoc(const std::vector<std::string>& ioc_id, Metric& metric,
                   std::string_view metric_prefix);

  // The current bearer token.
  std::string Token() const;
  // The settings the client was made with; their Token is the one obtained at creation (the
  // renewed token is only ever read through Token()).
  const ClientConfig& config() const;

 private:
  struct State;
  explicit Client(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace zf::crowdstrike
