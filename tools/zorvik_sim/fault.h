// Faults that zorvik-sim plays on purpose, and the per-endpoint script that hands them out.
//
// A fault describes how one request is answered instead of normally: another status, a wait
// before the headers, other X-File-Uri headers, an empty, trickled or cut-off body. Faults are
// queued per endpoint and consumed in order: each request takes the first queued fault, which
// then has one use less and leaves the queue after its last use; a fault with `times` 0 is
// never used up, so it applies to every later request of its endpoint. A fault with no effect
// set lets its requests through unchanged, which scripts "the third GET fails".
//
// JSON form (unknown members are refused):
//   {"endpoint": "head" | "get" | "telemetry",      required
//    "times": 1,                                    uses; 0 = every request from now on
//    "status": 500,                                 answer this status instead
//    "delay_ms": 2000,                              wait before sending the headers
//    "file_uri": null | "name" | ["a", "b"],        head: X-File-Uri missing, one value, several
//    "empty_body": true,                            get: 200 with an empty body
//    "trickle_bytes": 16, "trickle_delay_ms": 50,   get: send the body in such pieces and pauses
//    "drop_after_bytes": 1000}                      get: close the connection after these bytes
//
// FaultScript is not thread-safe; SimState guards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik_sim {

enum class Endpoint { kHead, kGet, kTelemetry };

std::string_view EndpointName(Endpoint endpoint);

struct Fault {
  Endpoint endpoint = Endpoint::kGet;
  int times = 1;
  std::optional<int> status;
  std::chrono::milliseconds delay{0};
  // The X-File-Uri values to send (HEAD); an empty list sends no such header at all.
  std::optional<std::vector<std::string>> file_uris;
  bool empty_body = false;
  std::size_t trickle_bytes = 0;  // 0: the body goes out at full speed
  std::chrono::milliseconds trickle_delay{0};
  std::optional<std::size_t> drop_after_bytes;
};

std::expected<Fault, std::string> ParseFault(const nlohmann::json& json);
// Parses one fault object or an array of them.
std::expected<std::vector<Fault>, std::string> ParseFaults(const nlohmann::json& json);
nlohmann::json FaultToJson(const Fault& fault);

class FaultScript {
 public:
  void Add(Fault fault);
  // The fault that applies to the next request of `endpoint`, or nothing for a normal answer.
  std::optional<Fault> Next(Endpoint endpoint);
  void Clear() { queue_.clear(); }
  // The faults still queued, in order.
  const std::deque<Fault>& Pending() const { return queue_; }

 private:
  std::deque<Fault> queue_;
};

}  // namespace zorvik_sim
