/*
 * Reads faults from JSON, writes them back as JSON and hands them out from a queue. ParseFaults
 * passes one object or each item of a list to ParseFault, which settles the endpoint first because
 * that decides which other members CheckMembers allows. Faults added to a FaultScript are used up
 * by Next in the order they were added, separately for each endpoint.
 */
#include "fault.h"

#include <limits>
#include <set>

namespace zorvik_sim {
namespace {

using Json = nlohmann::json;

// A value that is not a string equals none of these names and ends in the same error.
std::expected<Endpoint, std::string> ParseEndpoint(const Json& value) {
  if (value == "head") return Endpoint::kHead;
  if (value == "get") return Endpoint::kGet;
  if (value == "telemetry") return Endpoint::kTelemetry;
  return std::unexpected("fault endpoint must be \"head\", \"get\" or \"telemetry\"");
}

// A non-negative JSON integer no larger than `max`.
std::expected<std::int64_t, std::string> Count(const Json& json, const char* key,
                                               std::int64_t max) {
  const Json& value = json.at(key);
  // Fractions fail the integer test, even 2.0. An unsigned value beyond the signed 64-bit range
  // turns negative in the conversion and is refused as such. The member must exist, so callers
  // test contains first.
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
      value.get<std::int64_t>() > max) {
    return std::unexpected(std::string("fault member \"") + key +
                           "\" must be a whole number from 0 to " + std::to_string(max));
  }
  return value.get<std::int64_t>();
}

std::expected<std::vector<std::string>, std::string> ParseFileUris(const Json& value) {
  // Null becomes an empty list, which FaultToJson writes back as null. An empty JSON list is
  // refused below, as it could not be told from null afterwards.
  if (value.is_null()) return std::vector<std::string>{};
  if (value.is_string()) return std::vector<std::string>{value.get<std::string>()};
  if (value.is_array()) {
    std::vector<std::string> out;
    for (const auto& item : value) {
      if (!item.is_string()) break;
      out.push_back(item.get<std::string>());
    }
    // A non-string item ends the loop early and leaves out shorter than value, which leads to the
    // error.
    if (out.size() == value.size() && !out.empty()) return out;
  }
  return std::unexpected(
      "fault member \"file_uri\" must be null, a string or a non-empty list of strings");
}

// Refuses members that make no sense for the fault's endpoint, so a typo in a test script
// fails loudly instead of silently answering normally.
std::expected<void, std::string> CheckMembers(const Json& json, Endpoint endpoint) {
  static const std::set<std::string> kCommon{"endpoint", "times", "status", "delay_ms"};
  static const std::set<std::string> kHead{"file_uri"};
  static const std::set<std::string> kGet{"empty_body", "trickle_bytes", "trickle_delay_ms",
                                          "drop_after_bytes"};
  for (const auto& [key, value] : json.items()) {
    // The telemetry endpoint has no set of its own, so it takes the common members only.
    bool allowed = kCommon.contains(key) || (endpoint == Endpoint::kHead && kHead.contains(key)) ||
                   (endpoint == Endpoint::kGet && kGet.contains(key));
    if (!allowed) {
      return std::unexpected("fault member \"" + key + "\" is not known for endpoint " +
                             std::string(EndpointName(endpoint)));
    }
  }
  return {};
}

}  // namespace

std::string_view EndpointName(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::kHead:
      return "head";
    case Endpoint::kGet:
      return "get";
    case Endpoint::kTelemetry:
      return "telemetry";
  }
  return "?";
}

std::expected<Fault, std::string> ParseFault(const Json& json) {
  if (!json.is_object() || !json.contains("endpoint")) {
    return std::unexpected("a fault is a JSON object with at least \"endpoint\"");
  }
  auto endpoint = ParseEndpoint(json.at("endpoint"));
  if (!endpoint) return std::unexpected(endpoint.error());
  if (auto checked = CheckMembers(json, *endpoint); !checked) {
    return std::unexpected(checked.error());
  }
  Fault fault;
  fault.endpoint = *endpoint;
  // Keeps the value accepted for times within what the cast to int below can hold.
  constexpr std::int64_t kMaxCount = std::numeric_limits<int>::max();
  // One day, or 86,400,000 ms.
  constexpr std::int64_t kMaxDelayMs = 24LL * 3600 * 1000;
  if (json.contains("times")) {
    auto times = Count(json, "times", kMaxCount);
    if (!times) return std::unexpected(times.error());
    fault.times = static_cast<int>(*times);
  }
  if (json.contains("status")) {
    const Json& status = json.at("status");
    if (!status.is_number_integer() || status.get<int>() < 100 || status.get<int>() > 599) {
      return std::unexpected("fault member \"status\" must be an HTTP status from 100 to 599");
    }
    fault.status = status.get<int>();
  }
  if (json.contains("delay_ms")) {
    auto delay = Count(json, "delay_ms", kMaxDelayMs);
    if (!delay) return std::unexpected(delay.error());
    fault.delay = std::chrono::milliseconds(*delay);
  }
  if (json.contains("file_uri")) {
    auto uris = ParseFileUris(json.at("file_uri"));
    if (!uris) return std::unexpected(uris.error());
    fault.file_uris = std::move(*uris);
  }
  if (json.contains("empty_body")) {
    if (!json.at("empty_body").is_boolean()) {
      return std::unexpected("fault member \"empty_body\" must be true or false");
    }
    fault.empty_body = json.at("empty_body").get<bool>();
  }
  if (json.contains("trickle_bytes")) {
    auto bytes = Count(json, "trickle_bytes", kMaxCount);
    if (!bytes) return std::unexpected(bytes.error());
    fault.trickle_bytes = static_cast<std::size_t>(*bytes);
  }
  if (json.contains("trickle_delay_ms")) {
    auto delay = Count(json, "trickle_delay_ms", kMaxDelayMs);
    if (!delay) return std::unexpected(delay.error());
    fault.trickle_delay = std::chrono::milliseconds(*delay);
  }
  if (json.contains("drop_after_bytes")) {
    // 0 is accepted and differs from leaving the member out: FaultToJson tests whether a value is
    // set, not its size.
    auto bytes = Count(json, "drop_after_bytes", std::numeric_limits<std::int64_t>::max());
    if (!bytes) return std::unexpected(bytes.error());
    fault.drop_after_bytes = static_cast<std::size_t>(*bytes);
  }
  return fault;
}

std::expected<std::vector<Fault>, std::string> ParseFaults(const Json& json) {
  std::vector<Fault> out;
  // Anything but a list goes to ParseFault, which refuses whatever is not an object.
  if (!json.is_array()) {
    auto fault = ParseFault(json);
    if (!fault) return std::unexpected(fault.error());
    out.push_back(std::move(*fault));
    return out;
  }
  for (const auto& item : json) {
    auto fault = ParseFault(item);
    // The first bad item fails the whole list, so a caller never gets part of it. An empty list
    // succeeds with no faults.
    if (!fault) return std::unexpected(fault.error());
    out.push_back(std::move(*fault));
  }
  return out;
}

Json FaultToJson(const Fault& fault) {
  Json json{{"endpoint", EndpointName(fault.endpoint)}, {"times", fault.times}};
  if (fault.status) json["status"] = *fault.status;
  // Zero delays and a zero trickle size are left out, so the result does not show whether they
  // were given as 0 or not at all.
  if (fault.delay.count() > 0) json["delay_ms"] = fault.delay.count();
  if (fault.file_uris) {
    // Three states are kept apart: unset writes no member, an empty list writes null, and anything
    // else writes a list, even for a single string.
    json["file_uri"] = fault.file_uris->empty() ? Json(nullptr) : Json(*fault.file_uris);
  }
  if (fault.empty_body) json["empty_body"] = true;
  if (fault.trickle_bytes > 0) json["trickle_bytes"] = fault.trickle_bytes;
  if (fault.trickle_delay.count() > 0) json["trickle_delay_ms"] = fault.trickle_delay.count();
  if (fault.drop_after_bytes) json["drop_after_bytes"] = *fault.drop_after_bytes;
  return json;
}

void FaultScript::Add(Fault fault) { queue_.push_back(std::move(fault)); }

// Returns the oldest queued fault for the endpoint and leaves those for other endpoints in place.
// With times at 2, the first call leaves 1 and the second removes the entry. With times at 0 the
// entry is never used up, so later faults for the same endpoint are not reached.
std::optional<Fault> FaultScript::Next(Endpoint endpoint) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->endpoint != endpoint) continue;
    // Copied before the count changes, because erase destroys the entry. The copy's times
    // therefore still includes this use.
    Fault fault = *it;
    if (it->times > 0 && --it->times == 0) queue_.erase(it);
    return fault;
  }
  return std::nullopt;
}

}  // namespace zorvik_sim
