// Scripted misbehaviour of the Falcon endpoints for tests: which request of which endpoint
// fails, and how (a status, a pause, a spoiled body, a cut or dropped connection).
//
// Requests are numbered per endpoint from 1, counting every request that reached the
// endpoint (failed ones included) since the start or the last clearing of the request log.
// The first rule that matches a request wins. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace falcon_sim {

enum class Endpoint { kToken, kQuery, kDevicesCount, kCreate, kUpdate, kDelete, kOther };
inline constexpr int kEndpointCount = 7;

std::string_view EndpointName(Endpoint endpoint);
std::optional<Endpoint> EndpointByName(std::string_view name);

enum class BodyFault {
  kNone,
  kTruncated,  // the first half of the body, as a complete HTTP answer
  kMalformed,  // a body that is not JSON at all
  kEmpty,      // no body
  kCut,        // the head promises the whole body; half is sent, then the connection closes
  kDrop,       // the connection closes without an answer
};

struct Fault {
  std::string endpoint = "*";           // an endpoint name, or "*" for all of them
  std::vector<int64_t> requests;        // these request numbers; empty: use first and times
  int64_t first = 1;                    // the first request number that fails
  int64_t times = 1;                    // how many in a row; 0: every one from `first` on
  std::optional<int> status;            // answer with this status and an error entry
  std::string message;                  // that entry's message (a default per status)
  std::optional<std::string> raw_body;  // answer with exactly this body
  nlohmann::json headers = nlohmann::json::object();  // extra response headers
  int64_t delay_ms = 0;                               // pause before answering
  BodyFault body = BodyFault::kNone;
  // Whether the request still takes effect; by default only when the fault neither replaces
  // the answer (status, raw_body) nor drops the connection.
  std::optional<bool> apply;

  bool Matches(Endpoint endpoint, int64_t number) const;
  bool Applies() const;
  nlohmann::json ToJson() const;
  // Reads a fault rule; nothing with `error` set when the rule is not understood.
  static std::optional<Fault> FromJson(const nlohmann::json& json, std::string& error);
};

class FaultTable {
 public:
  void Add(Fault fault);
  void Clear();
  std::optional<Fault> Find(Endpoint endpoint, int64_t number) const;
  nlohmann::json ToJson() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
};

}  // namespace falcon_sim
