/*
 * Decides which requests get a simulated fault, and which one. Fault::FromJson checks a JSON rule,
 * FaultTable keeps the rules in the order added, and Find returns the first whose Matches accepts
 * the endpoint and request number. The number comes from the caller and no rule counts its own
 * uses, so a lookup changes nothing. ToJson writes rules with the member names FromJson accepts.
 */
#include "faults.h"

#include <algorithm>
#include <array>

namespace falcon_sim {
namespace {

using nlohmann::json;

// Indexed by the enumerator's value in both directions, so the order here must follow Endpoint. A
// missing name would leave an empty string at the end.
constexpr std::array<std::string_view, kEndpointCount> kEndpointNames{
    "token", "query", "devices_count", "create", "update", "delete", "other"};

constexpr std::array<std::pair<BodyFault, std::string_view>, 6> kBodyNames{{
    {BodyFault::kNone, "normal"},
    {BodyFault::kTruncated, "truncated"},
    {BodyFault::kMalformed, "malformed"},
    {BodyFault::kEmpty, "empty"},
    {BodyFault::kCut, "cut"},
    {BodyFault::kDrop, "drop"},
}};

// An absent member leaves out at its default and succeeds. Ranges are the caller's job.
template <class T>
bool ReadInt(const json& in, const char* name, T& out, std::string& error) {
  auto it = in.find(name);
  if (it == in.end()) return true;
  if (!it->is_number_integer()) {
    error = std::string(name) + " must be an integer";
    return false;
  }
  out = it->get<T>();
  return true;
}

}  // namespace

std::string_view EndpointName(Endpoint endpoint) {
  return kEndpointNames[static_cast<std::size_t>(endpoint)];
}

// The match is exact and case-sensitive. "*" isn't an endpoint, so callers handle it themselves.
std::optional<Endpoint> EndpointByName(std::string_view name) {
  for (std::size_t i = 0; i < kEndpointNames.size(); ++i) {
    if (kEndpointNames[i] == name) return static_cast<Endpoint>(i);
  }
  return std::nullopt;
}

// A list of request numbers overrides the window. Otherwise first 3 with times 2 covers requests 3
// and 4, as 5 < 3 + 2 fails; times 0 means no end.
bool Fault::Matches(Endpoint e, int64_t number) const {
  if (endpoint != "*" && endpoint != EndpointName(e)) return false;
  if (!requests.empty()) {
    return std::find(requests.begin(), requests.end(), number) != requests.end();
  }
  return number >= first && (times == 0 || number < first + times);
}

// An explicit apply wins. Without one, a status, a raw body or a drop gives false, and the rest
// give true: status 503 alone is false, body "truncated" alone is true.
bool Fault::Applies() const {
  return apply.value_or(!status && !raw_body && body != BodyFault::kDrop);
}

json Fault::ToJson() const {
  json out{{"endpoint", endpoint}, {"delay_ms", delay_ms}, {"headers", headers}};
  // Shows only the selector in force, since Matches ignores first and times once requests are
  // listed.
  if (requests.empty()) {
    out["first"] = first;
    out["times"] = times;
  } else {
    out["requests"] = requests;
  }
  if (status) out["status"] = *status;
  if (!message.empty()) out["message"] = message;
  if (raw_body) out["raw_body"] = *raw_body;
  for (auto [kind, name] : kBodyNames) {
    if (kind == body) out["body"] = name;
  }
  // The resolved value, so a reader can't tell a given apply from a derived one.
  out["apply"] = Applies();
  return out;
}

std::optional<Fault> Fault::FromJson(const json& in, std::string& error) {
  if (!in.is_object()) {
    error = "a fault must be a JSON object";
    return std::nullopt;
  }
  static const std::array kKnown{"endpoint", "requests", "first",    "times", "status", "message",
                                 "raw_body", "headers",  "delay_ms", "body",  "apply"};
  for (const auto& [key, value] : in.items()) {
    if (std::find(kKnown.begin(), kKnown.end(), key) == kKnown.end()) {
      error = "unknown fault member '" + key + "'";
      return std::nullopt;
    }
  }
  Fault fault;
  if (auto it = in.find("endpoint"); it != in.end()) {
    if (!it->is_string() || (*it != "*" && !EndpointByName(it->get<std::string>()))) {
      error =
          "endpoint must be one of token, query, devices_count, create, update, delete, "
          "other or *";
      return std::nullopt;
    }
    fault.endpoint = it->get<std::string>();
  }
  // An empty list is accepted and acts like none, because Matches then falls back to first and
  // times.
  if (auto it = in.find("requests"); it != in.end()) {
    if (!it->is_array() ||
        !std::all_of(it->begin(), it->end(), [](const json& n) { return n.is_number_integer(); })) {
      error = "requests must be a list of request numbers";
      return std::nullopt;
    }
    fault.requests = it->get<std::vector<int64_t>>();
  }
  int status = 0;
  if (!ReadInt(in, "first", fault.first, error) || !ReadInt(in, "times", fault.times, error) ||
      !ReadInt(in, "delay_ms", fault.delay_ms, error) || !ReadInt(in, "status", status, error)) {
    return std::nullopt;
  }
  // Needed because status stays 0 when absent, and the range check would refuse that 0. The
  // optional stays unset in that case.
  if (in.contains("status")) {
    if (status < 100 || status > 599) {
      error = "status must be an HTTP status code";
      return std::nullopt;
    }
    fault.status = status;
  }
  if (fault.first < 1 || fault.times < 0 || fault.delay_ms < 0) {
    error = "first must be at least 1, times and delay_ms at least 0";
    return std::nullopt;
  }
  if (auto it = in.find("message"); it != in.end()) {
    if (!it->is_string()) {
      error = "message must be a string";
      return std::nullopt;
    }
    fault.message = it->get<std::string>();
  }
  if (auto it = in.find("raw_body"); it != in.end()) {
    if (!it->is_string()) {
      error = "raw_body must be a string";
      return std::nullopt;
    }
    fault.raw_body = it->get<std::string>();
  }
  if (auto it = in.find("headers"); it != in.end()) {
    if (!it->is_object() ||
        !std::all_of(it->begin(), it->end(), [](const json& v) { return v.is_string(); })) {
      error = "headers must be an object of strings";
      return std::nullopt;
    }
    fault.headers = *it;
  }
  if (auto it = in.find("body"); it != in.end()) {
    // A value that isn't a string matches no name, so it gets the same error as an unknown word.
    auto found = std::find_if(kBodyNames.begin(), kBodyNames.end(), [&](const auto& entry) {
      return it->is_string() && it->get<std::string>() == entry.second;
    });
    if (found == kBodyNames.end()) {
      error = "body must be one of normal, truncated, malformed, empty, cut, drop";
      return std::nullopt;
    }
    fault.body = found->first;
  }
  // Left unset when absent, which lets Applies work out the default from the other members.
  if (auto it = in.find("apply"); it != in.end()) {
    if (!it->is_boolean()) {
      error = "apply must be a boolean";
      return std::nullopt;
    }
    fault.apply = it->get<bool>();
  }
  return fault;
}

void FaultTable::Add(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FaultTable::Clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Earlier rules win, so a broad rule added first hides later ones for the same request. The result
// is a copy and stays valid after the lock is released, even if the table is cleared.
std::optional<Fault> FaultTable::Find(Endpoint endpoint, int64_t number) const {
  std::lock_guard lock(mutex_);
  for (const auto& fault : faults_) {
    if (fault.Matches(endpoint, number)) return fault;
  }
  return std::nullopt;
}

json FaultTable::ToJson() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& fault : faults_) out.push_back(fault.ToJson());
  return out;
}

}  // namespace falcon_sim
