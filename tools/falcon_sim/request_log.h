// The record of every request the Falcon endpoints received, for tests to read back: method,
// path, query, headers and body with secrets removed (the Authorization value and any
// client_secret), which token was used (by ordinal), the status answered and any fault.
//
// It also numbers the requests of each endpoint, the numbers that fault rules refer to, and
// adds up the bytes of their bodies and of the answers' bodies.
// Clearing the log restarts the numbering. At most `capacity` entries are kept (the oldest go
// first); numbering continues regardless. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "faults.h"
#include "http_server.h"

namespace falcon_sim {

class RequestLog {
 public:
  explicit RequestLog(std::size_t capacity = 100'000) : capacity_(capacity) {}

  struct Ticket {
    uint64_t seq = 0;    // position in the whole log, from 1
    int64_t number = 0;  // position among this endpoint's requests, from 1
    Endpoint endpoint = Endpoint::kOther;
  };

  // Records an arriving request and numbers it.
  Ticket Begin(Endpoint endpoint, const HttpRequest& request, int64_t now);
  // Completes the entry with what was found and answered; `answer_bytes` is the size of the
  // answer's body as sent.
  void Finish(const Ticket& ticket, int status, const nlohmann::json& details,
              std::size_t answer_bytes);

  // Entries in arrival order; only one endpoint's when `endpoint` is given.
  nlohmann::json ToJson(const std::string& endpoint = "") const;
  // Requests received per endpoint since the last clearing.
  nlohmann::json Counts() const;
  // Per endpoint since the last clearing: {"received": request body bytes, "sent": answer body
  // bytes}.
  nlohmann::json Bytes() const;
  void Clear();
  void SetCapacity(std::size_t capacity);

 private:
  // Numbers a request and counts its body; the caller holds the mutex.
  Ticket Number(Endpoint endpoint, const HttpRequest& request);

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::deque<nlohmann::json> entries_;
  uint64_t next_seq_ = 1;
  std::array<int64_t, kEndpointCount> counts_{};
  std::array<int64_t, kEndpointCount> received_bytes_{};
  std::array<int64_t, kEndpointCount> sent_bytes_{};
};

// The request's headers as a JSON object with secrets replaced by "[REDACTED]"; a Bearer value
// keeps its scheme word so that tests can see that one was sent.
nlohmann::json RedactedHeaders(const HttpRequest& request);
// A query string or form body with the value of client_secret replaced.
std::string RedactForm(std::string_view form);

}  // namespace falcon_sim
