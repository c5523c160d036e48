// The simulated Falcon IOC management service: the API endpoints the feeder calls, under the
// response envelope, bearer tokens, rate limit and scripted faults, plus the test-control
// endpoints under /_sim/ (tenant, request log, faults, settings, clock).
//
// Handle() is called concurrently by the HTTP server's connection threads; every part of the
// state has its own lock, and a scripted delay sleeps on the calling connection only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "device_counts.h"
#include "faults.h"
#include "http_server.h"
#include "rate_limiter.h"
#include "request_log.h"
#include "sim_clock.h"
#include "tenant.h"
#include "tokens.h"

namespace falcon_sim {

// Settings that tests may change while the simulator runs.
struct ServiceSettings {
  std::string client_id;
  std::string client_secret;
  int64_t token_lifetime_seconds = 1799;  // also the expires_in of the token answer
  int64_t max_page_limit = 2000;          // the service's maximum for the combined query
  int64_t default_page_limit = 100;       // when a query names no limit
  bool partial_match = false;             // source and value filters match parts of the text
};

class FalconService {
 public:
  explicit FalconService(ServiceSettings settings);

  HttpResponse Handle(const HttpRequest& request);

  // Applies a settings document (the body of POST /_sim/config); false with `error` set when a
  // member is unknown or of the wrong type, in which case nothing changes.
  bool ApplyConfig(const nlohmann::json& config, std::string& error);
  nlohmann::json ConfigJson() const;
  // Adds the fault rules of a document: one rule object or a list of them.
  bool AddFaults(const nlohmann::json& rules, std::string& error);

  Tenant& tenant() { return tenant_; }
  // The tenant of a member CID ("" the parent's own), created empty on first use.
  Tenant& TenantOf(const std::string& member_cid);
  DeviceCounts& device_counts() { return device_counts_; }
  SimClock& clock() { return clock_; }

 private:
  HttpResponse HandleApi(const HttpRequest& request);
  HttpResponse HandleAdmin(const HttpRequest& request);
  HttpResponse Serve(Endpoint endpoint, const HttpRequest& request, const RateDecision& rate,
                     nlohmann::json& details, const std::string& trace_id, int64_t now);

  HttpResponse Token(const HttpRequest& request, const std::string& trace_id, int64_t now);
  HttpResponse Query(Tenant& tenant, const HttpRequest& request, const std::string& trace_id,
                     int64_t now);
  HttpResponse DevicesCount(const HttpRequest& request, const std::string& trace_id);
  HttpResponse Write(Tenant& tenant, Endpoint endpoint, const HttpRequest& request,
                     const std::string& user, const std::string& trace_id, int64_t now);
  HttpResponse Delete(Tenant& tenant, const HttpRequest& request, const std::string& trace_id);

  ServiceSettings Settings() const;
  void Reset();

  mutable std::mutex settings_mutex_;
  ServiceSettings settings_;
  SimClock clock_;
  Tenant tenant_;
  // Member tenants (tokens asked for with member_cid), kept apart from the parent's.
  std::mutex members_mutex_;
  std::map<std::string, std::unique_ptr<Tenant>> members_;  // guarded by members_mutex_
  TokenStore tokens_;
  RateLimiter rate_;
  FaultTable faults_;
  RequestLog log_;
  DeviceCounts device_counts_;
};

// The JSON envelope of every Falcon answer.
nlohmann::json Envelope(nlohmann::json resources, nlohmann::json errors,
                        const std::string& trace_id);
// An answer with one error entry {code: status, message}.
HttpResponse ErrorAnswer(int status, const std::string& message, const std::string& trace_id);

}  // namespace falcon_sim
