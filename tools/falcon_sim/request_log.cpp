/*
 * Keeps a bounded log of requests together with running counts and byte totals per endpoint. Begin
 * numbers a request and stores its entry with a null status, and Finish uses the returned ticket
 * to find that entry and fill in the outcome. The totals do not depend on the entries, so they
 * keep growing when the capacity is 0 or old entries have been dropped. Credentials are replaced
 * before an entry is stored, in the headers, the query, the parameters and form bodies; other
 * bodies are kept as received.
 */
#include "request_log.h"

#include "indicator.h"
#include "sim_clock.h"

namespace falcon_sim {

using nlohmann::json;

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

bool IsSecretHeader(std::string_view name) {
  return EqualsIgnoreCase(name, "authorization") || EqualsIgnoreCase(name, "proxy-authorization") ||
         EqualsIgnoreCase(name, "cookie") || EqualsIgnoreCase(name, "x-api-key");
}

// Searches within the header because a charset parameter may follow the media type.
bool IsFormBody(const HttpRequest& request) {
  auto type = request.Header("Content-Type");
  return type && AsciiLower(*type).find("application/x-www-form-urlencoded") != std::string::npos;
}

}  // namespace

json RedactedHeaders(const HttpRequest& request) {
  json out = json::object();
  for (const auto& [name, raw] : request.headers) {
    std::string value = raw;
    if (IsSecretHeader(name)) {
      // The scheme is kept so the log shows that a bearer token was sent: "bearer abc" becomes
      // "Bearer [REDACTED]", while "Basic abc" becomes just "[REDACTED]".
      bool bearer = AsciiLower(raw).starts_with("bearer ");
      value = bearer ? "Bearer " + std::string(kRedacted) : std::string(kRedacted);
    }
    // A repeated header is joined with a comma, as HTTP allows, instead of replacing the earlier
    // value.
    if (out.contains(name)) {
      out[name] = out[name].get<std::string>() + ", " + value;
    } else {
      out[name] = value;
    }
  }
  return out;
}

// Replaces only the secret's value and copies everything else byte for byte: "a=1&client_secret=x"
// becomes "a=1&client_secret=[REDACTED]". Names are decoded before comparing, so "client%5Fsecret"
// is caught as well.
std::string RedactForm(std::string_view form) {
  std::string out;
  bool first = true;
  while (true) {
    auto amp = form.find('&');
    std::string_view pair = form.substr(0, amp);
    auto eq = pair.find('=');
    // Uses a flag, not a test for empty output, so that a leading '&' survives.
    if (!first) out += '&';
    first = false;
    if (eq != std::string_view::npos &&
        PercentDecode(pair.substr(0, eq), true) == "client_secret") {
      out += std::string(pair.substr(0, eq + 1)) + std::string(kRedacted);
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    form = form.substr(amp + 1);
  }
  return out;
}

// The caller must hold `mutex_`. Numbers per endpoint start at 1.
RequestLog::Ticket RequestLog::Number(Endpoint endpoint, const HttpRequest& request) {
  const auto k = static_cast<std::size_t>(endpoint);
  received_bytes_[k] += static_cast<int64_t>(request.body.size());
  return Ticket{next_seq_++, ++counts_[k], endpoint};
}

RequestLog::Ticket RequestLog::Begin(Endpoint endpoint, const HttpRequest& request, int64_t now) {
  {
    // A log that keeps nothing only numbers the request; the entry would be thrown away.
    std::lock_guard lock(mutex_);
    if (capacity_ == 0) return Number(endpoint, request);
  }
  json params = json::object();
  for (const auto& [name, value] : request.params) {
    params[name].push_back(name == "client_secret" ? std::string(kRedacted) : value);
  }
  json entry{{"endpoint", EndpointName(endpoint)},
             {"method", request.method},
             {"path", request.path},
             {"query", RedactForm(request.raw_query)},
             {"params", params},
             {"headers", RedactedHeaders(request)},
             {"body", IsFormBody(request) ? RedactForm(request.body) : request.body},
             {"time", FormatTimestamp(now)},
             {"status", nullptr}};
  // The entry is built without the lock, so copying a large body holds up nobody. Numbering and
  // appending share this one lock, which keeps the stored entries in seq order without gaps;
  // Finish relies on that.
  std::lock_guard lock(mutex_);
  const Ticket ticket = Number(endpoint, request);
  entry["seq"] = ticket.seq;
  entry["number"] = ticket.number;
  // Tested again because SetCapacity may have run between the two locks.
  if (capacity_ > 0) {
    entries_.push_back(std::move(entry));
    while (entries_.size() > capacity_) entries_.pop_front();
  }
  return ticket;
}

void RequestLog::Finish(const Ticket& ticket, int status, const json& details,
                        std::size_t answer_bytes) {
  std::lock_guard lock(mutex_);
  sent_bytes_[static_cast<std::size_t>(ticket.endpoint)] += static_cast<int64_t>(answer_bytes);
  if (entries_.empty()) return;
  uint64_t first = entries_.front()["seq"].get<uint64_t>();
  // With entries 7 to 9 stored, ticket 8 is at index 1, while ticket 5 was dropped and is ignored.
  if (ticket.seq < first || ticket.seq - first >= entries_.size()) return;
  json& entry = entries_[ticket.seq - first];
  entry["status"] = status;
  // Details may overwrite members, but must leave "seq" alone, since the lookup above starts from
  // it.
  for (const auto& [key, value] : details.items()) entry[key] = value;
}

json RequestLog::ToJson(const std::string& endpoint) const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& entry : entries_) {
    if (endpoint.empty() || entry["endpoint"] == endpoint) out.push_back(entry);
  }
  return out;
}

json RequestLog::Counts() const {
  std::lock_guard lock(mutex_);
  json out = json::object();
  for (int i = 0; i < kEndpointCount; ++i) {
    // Endpoints without requests are listed too, with 0.
    out[std::string(EndpointName(static_cast<Endpoint>(i)))] = counts_[static_cast<std::size_t>(i)];
  }
  return out;
}

json RequestLog::Bytes() const {
  std::lock_guard lock(mutex_);
  json out = json::object();
  for (int i = 0; i < kEndpointCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    out[std::string(EndpointName(static_cast<Endpoint>(i)))] = {{"received", received_bytes_[k]},
                                                                 {"sent", sent_bytes_[k]}};
  }
  return out;
}

// `next_seq_` carries on, so a ticket from before the clear can never match a newer entry.
void RequestLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  counts_.fill(0);
  received_bytes_.fill(0);
  sent_bytes_.fill(0);
}

void RequestLog::SetCapacity(std::size_t capacity) {
  std::lock_guard lock(mutex_);
  // A smaller capacity drops the oldest entries at once; 0 empties the log.
  capacity_ = capacity;
  while (entries_.size() > capacity_) entries_.pop_front();
}

}  // namespace falcon_sim
