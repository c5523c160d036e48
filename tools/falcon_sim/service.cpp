/*
 * Answers HTTP requests: paths under /_sim/ go to HandleAdmin, the rest to HandleApi, which logs
 * and numbers the request, takes a rate decision, looks up a fault rule and then calls Serve.
 * Serve turns away unknown endpoints, exhausted rates and bad tokens before an endpoint method
 * works on the tenant that the token's member CID selects. The answer then passes through
 * ApplyFault and gets its rate and trace headers before the log entry is finished. The ticket has
 * to come first: its sequence number makes the trace id and its per-endpoint number selects the
 * fault.
 */
#include "service.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace falcon_sim {
namespace {

using nlohmann::json;

// Start of the request being answered on this thread, for meta.query_time.
thread_local std::chrono::steady_clock::time_point request_start = std::chrono::steady_clock::now();

constexpr std::string_view kIndicatorsPath = "/iocs/entities/indicators/v1";

// Path and method must both match exactly. A known path with another method, such as GET on
// kIndicatorsPath, is kOther and so ends as a 404 in Serve, not a 405.
Endpoint Classify(const HttpRequest& request) {
  const std::string& m = request.method;
  const std::string& p = request.path;
  if (p == "/oauth2/token" && m == "POST") return Endpoint::kToken;
  if (p == "/iocs/combined/indicator/v1" && m == "GET") return Endpoint::kQuery;
  if (p == "/indicators/aggregates/devices-count/v1" && m == "GET") return Endpoint::kDevicesCount;
  if (p == kIndicatorsPath && m == "POST") return Endpoint::kCreate;
  if (p == kIndicatorsPath && m == "PATCH") return Endpoint::kUpdate;
  if (p == kIndicatorsPath && m == "DELETE") return Endpoint::kDelete;
  return Endpoint::kOther;
}

// The sequence number fills the last group in hex, padded to 12 digits: 255 ends in 0000000000ff.
// Even a full 16-digit value needs 41 bytes with its terminator, so the buffer cannot cut it.
std::string TraceId(uint64_t seq) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "f51a0000-0000-4000-8000-%012llx",
                static_cast<unsigned long long>(seq));
  return buf;
}

HttpResponse TextAnswer(int status, std::string body) {
  HttpResponse res;
  res.status = status;
  res.body = std::move(body);
  res.SetHeader("Content-Type", "application/json");
  return res;
}

HttpResponse JsonAnswer(int status, const json& body) { return TextAnswer(status, body.dump()); }

// Cursors are "v1:<position>" in unpadded base64url, so that they travel in a query string
// unchanged.
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Collects bytes in `buffer` and emits six bits at a time; higher bits already emitted are masked
// off. Position 5 is the text "v1:5", 32 bits, which gives five characters and two bits left over:
// "djE6NQ".
std::string EncodeCursor(uint64_t seq) {
  std::string raw = "v1:" + std::to_string(seq);
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : raw) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kBase64Url[(buffer >> bits) & 0x3f]);
    }
  }
  // The leftover two or four bits are moved to the top of a last character, with zeros below,
  // where DecodeCursor expects them.
  if (bits > 0) out.push_back(kBase64Url[(buffer << (6 - bits)) & 0x3f]);
  return out;
}

// Reverses EncodeCursor: six bits in per character, one byte out whenever eight are there. Fill
// bits left at the end are dropped. Nothing is returned for a foreign character, another prefix,
// or a position that is not a plain uint64 number.
std::optional<uint64_t> DecodeCursor(std::string_view text) {
  std::string raw;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const char* at = std::strchr(kBase64Url, c);
    // strchr also finds the terminator of kBase64Url, so a NUL in the text would pass as index 64
    // without its own test.
    if (c == '\0' || at == nullptr) return std::nullopt;
    buffer = (buffer << 6) | static_cast<uint32_t>(at - kBase64Url);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      raw.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  if (!raw.starts_with("v1:")) return std::nullopt;
  uint64_t seq = 0;
  auto [p, ec] = std::from_chars(raw.data() + 3, raw.data() + raw.size(), seq);
  // The whole rest must be digits: "v1:" alone fails with an error code, "v1:5x" because parsing
  // stops before the x.
  if (ec != std::errc() || p != raw.data() + raw.size()) return std::nullopt;
  return seq;
}

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both strings; its
// running time does not depend on where they differ.
bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Turns an answer into the one a fault rule prescribes.
void ApplyFault(const Fault& fault, HttpResponse& res, const std::string& trace_id) {
  // The steps build on each other: a status replaces the whole answer, headers included, then a
  // raw body replaces the text, then the rule's headers go on, and the body fault acts on the
  // result. Setting headers earlier would lose them to the replacement.
  if (fault.status) {
    std::string message =
        fault.message.empty() ? std::string(ReasonPhrase(*fault.status)) : fault.message;
    HttpResponse replaced = ErrorAnswer(*fault.status, message, trace_id);
    res = std::move(replaced);
  }
  if (fault.raw_body) res.body = *fault.raw_body;
  // Header values must be JSON strings here; get<std::string>() throws on another type.
  for (const auto& [name, value] : fault.headers.items())
    res.SetHeader(name, value.get<std::string>());
  switch (fault.body) {
    case BodyFault::kNone:
      break;
    case BodyFault::kTruncated:
      // Shortens the text itself, so 501 bytes become a 250-byte body with ordinary delivery. kCut
      // below instead leaves the body whole and marks the delivery.
      res.body.resize(res.body.size() / 2);
      break;
    case BodyFault::kMalformed:
      res.body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
      break;
    case BodyFault::kEmpty:
      res.body.clear();
      break;
    case BodyFault::kCut:
      res.delivery = Delivery::kCutBody;
      break;
    case BodyFault::kDrop:
      res.delivery = Delivery::kDrop;
      break;
  }
}

json EnvelopeMeta(const std::string& trace_id) {
  // Seconds since Handle started on this thread. A scripted delay is included, because HandleApi
  // sleeps before the answer is built.
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - request_start).count();
  return json{{"query_time", elapsed}, {"powered_by", "ioc-manager"}, {"trace_id", trace_id}};
}

// The body of an answer in the envelope, written around its resources. Its members come in the
// order nlohmann::json writes them (errors, meta, resources), but errors and meta are known only
// once the resources are written: those go first, after room for the rest, which is filled in
// last. The buffer is one an earlier answer of this thread used, so a big page is written into
// memory already in use.
class EnvelopeWriter {
 public:
  // Finish overwrites the first kRoom bytes, so the buffer has to arrive empty for the blanks to
  // stand at its start.
  EnvelopeWriter() : body_(TakeResponseBuffer()) { body_.append(kRoom, ' '); }

  // Where the resources are appended, as a JSON array.
  std::string& resources() { return body_; }

  // Ends the writer's use, hence the && qualifier. The resources must be a complete JSON array by
  // now.
  std::string Finish(const json& errors, const json& meta) && {
    std::string head =
        "{\"errors\":" + errors.dump() + ",\"meta\":" + meta.dump() + ",\"resources\":";
    // The head may have any length: replace() closes the gap when it is shorter (180 bytes move
    // the resources 332 to the left) and makes space when a long error list exceeds kRoom.
    body_.replace(0, kRoom, head);
    body_ += '}';
    return std::move(body_);
  }

 private:
  static constexpr std::size_t kRoom = 512;
  std::string body_;
};

}  // namespace

json Envelope(json resources, json errors, const std::string& trace_id) {
  return json{{"meta", EnvelopeMeta(trace_id)},
              {"errors", std::move(errors)},
              {"resources", std::move(resources)}};
}

// The extra brace level in the errors argument makes a list holding one object; the resources are
// an empty list, so clients find the same members as in a successful envelope.
HttpResponse ErrorAnswer(int status, const std::string& message, const std::string& trace_id) {
  return JsonAnswer(
      status,
      Envelope(json::array(), json::array({{{"code", status}, {"message", message}}}), trace_id));
}

FalconService::FalconService(ServiceSettings settings) : settings_(std::move(settings)) {}

// Returns a copy, so a request that calls it once works with one consistent set of values even if
// the settings change meanwhile.
ServiceSettings FalconService::Settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

HttpResponse FalconService::Handle(const HttpRequest& request) {
  // Must be set per request, since a thread that answers several would otherwise report time since
  // an earlier one.
  request_start = std::chrono::steady_clock::now();
  if (request.path.starts_with("/_sim/")) return HandleAdmin(request);
  return HandleApi(request);
}

HttpResponse FalconService::HandleApi(const HttpRequest& request) {
  Endpoint endpoint = Classify(request);
  // Read once, before any scripted delay, so that the rate decision, token check and tenant work
  // all use the arrival time.
  int64_t now = clock_.NowMicros();
  RequestLog::Ticket ticket = log_.Begin(endpoint, request, now);
  std::string trace_id = TraceId(ticket.seq);
  // Taken before the fault lookup, so a request that gets a scripted answer has gone through the
  // rate limiter too.
  RateDecision rate = rate_.Take(now);
  std::optional<Fault> fault = faults_.Find(endpoint, ticket.number);
  json details = json::object();
  if (fault) {
    details["fault"] = fault->ToJson();
    if (fault->delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  }
  HttpResponse res;
  // A fault that applies lets the request take effect and then spoils the answer: a create can be
  // stored although the client sees an error. Otherwise Serve is skipped and a placeholder 500 is
  // built for ApplyFault to alter.
  if (!fault || fault->Applies()) {
    res = Serve(endpoint, request, rate, details, trace_id, now);
  } else {
    res = ErrorAnswer(500, "Internal Server Error", trace_id);
    // A rule that gives a body but no status is answered with 200; without a raw body the
    // placeholder's 500 stands.
    if (!fault->status && fault->raw_body) res.status = 200;
  }
  if (fault) ApplyFault(*fault, res, trace_id);
  // Added after ApplyFault, because a status fault replaces the response along with its headers.
  res.SetHeader("X-RateLimit-Limit", std::to_string(rate.limit));
  res.SetHeader("X-RateLimit-Remaining", std::to_string(rate.remaining));
  res.SetHeader("X-Cs-Traceid", trace_id);
  // A fault rule may script its own retry time, in whatever letter case; it is then kept.
  // Otherwise a 429 gets the limiter's value, whether the limiter or a fault caused it.
  bool has_retry_after = std::any_of(res.headers.begin(), res.headers.end(), [](const auto& h) {
    return EqualsIgnoreCase(h.first, "X-RateLimit-RetryAfter");
  });
  if (res.status == 429 && !has_retry_after) {
    res.SetHeader("X-RateLimit-RetryAfter", std::to_string(rate.retry_after));
  }
  // The log shows what reached the client: a dropped answer counts as status 0 and 0 bytes, a cut
  // one as half its body, so 1001 bytes count as 500.
  const bool dropped = res.delivery == Delivery::kDrop;
  const std::size_t sent = dropped                                ? 0
                           : res.delivery == Delivery::kCutBody ? res.body.size() / 2
                                                                  : res.body.size();
  log_.Finish(ticket, dropped ? 0 : res.status, details, sent);
  return res;
}

// The order of the checks decides the answer: an unknown endpoint is 404 even when the rate is
// exhausted, and a token request is rate limited but needs no bearer token.
HttpResponse FalconService::Serve(Endpoint endpoint, const HttpRequest& request,
                                  const RateDecision& rate, json& details,
                                  const std::string& trace_id, int64_t now) {
  if (endpoint == Endpoint::kOther) {
    return ErrorAnswer(404, "no such endpoint: " + request.method + " " + request.path, trace_id);
  }
  if (!rate.allowed) return ErrorAnswer(429, "API rate limit exceeded.", trace_id);
  if (endpoint == Endpoint::kToken) return Token(request, trace_id, now);
  TokenCheck check = tokens_.Check(request.Header("Authorization").value_or(""), now);
  // Noted before the state is judged, so the log also tells why a 401 was given.
  details["auth"] = TokenStateName(check.state);
  if (check.ordinal > 0) details["token"] = check.ordinal;
  if (check.state != TokenState::kValid) {
    return ErrorAnswer(401, "access denied, invalid bearer token", trace_id);
  }
  if (!check.member_cid.empty()) details["member_cid"] = check.member_cid;
  Tenant& tenant = TenantOf(check.member_cid);
  switch (endpoint) {
    case Endpoint::kQuery:
      return Query(tenant, request, trace_id, now);
    case Endpoint::kDevicesCount:
      return DevicesCount(request, trace_id);
    case Endpoint::kCreate:
    case Endpoint::kUpdate:
      return Write(tenant, endpoint, request, check.client_id, trace_id, now);
    case Endpoint::kDelete:
      return Delete(tenant, request, trace_id);
    default:
      return ErrorAnswer(404, "no such endpoint", trace_id);
  }
}

// Reads the form from the request body; when a field is repeated, the first one counts. A success
// is 201 with a bare JSON object, without the envelope.
HttpResponse FalconService::Token(const HttpRequest& request, const std::string& trace_id,
                                  int64_t now) {
  HeaderList form = ParseQuery(request.body);
  auto field = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : form) {
      if (key == name) return value;
    }
    return std::nullopt;
  };
  if (field("grant_type").value_or("") != "client_credentials") {
    return ErrorAnswer(400, "unsupported grant_type: client_credentials expected", trace_id);
  }
  ServiceSettings settings = Settings();
  if (!ConstantTimeEquals(field("client_id").value_or(""), settings.client_id) ||
      !ConstantTimeEquals(field("client_secret").value_or(""), settings.client_secret)) {
    return ErrorAnswer(401, "access denied, authorization failed", trace_id);
  }
  // The member CID is stored with the token and comes back from Check on later requests, which is
  // how they reach that member's tenant.
  std::string token = tokens_.Issue(settings.client_id, field("member_cid").value_or(""), now,
                                    settings.token_lifetime_seconds);
  return JsonAnswer(201, json{{"access_token", token},
                              {"token_type", "bearer"},
                              {"expires_in", settings.token_lifetime_seconds}});
}

Tenant& FalconService::TenantOf(const std::string& member_cid) {
  if (member_cid.empty()) return tenant_;
  // Guards the map, not the tenant. The returned reference outlives the lock because each Tenant
  // is a separate allocation that does not move when other members are added.
  std::lock_guard lock(members_mutex_);
  auto& member = members_[member_cid];
  if (!member) {
    member = std::make_unique<Tenant>();
    // A new member starts with the limits the parent has at that moment.
    member->SetLimits(tenant_.Limits());
  }
  return *member;
}

HttpResponse FalconService::Query(Tenant& tenant, const HttpRequest& request,
                                  const std::string& trace_id, int64_t now) {
  // Refused rather than ignored, so a caller does not mistake an unsorted or unshifted page for
  // the one it asked for.
  for (const char* unsupported : {"offset", "sort", "from_parent"}) {
    if (!request.Params(unsupported).empty()) {
      return ErrorAnswer(400, std::string(unsupported) + " is not supported by this simulator",
                         trace_id);
    }
  }
  for (const char* single : {"filter", "limit", "after"}) {
    if (request.Params(single).size() > 1) {
      return ErrorAnswer(400, std::string(single) + " given more than once", trace_id);
    }
  }
  ServiceSettings settings = Settings();
  int64_t limit = settings.default_page_limit;
  if (auto given = request.Params("limit"); !given.empty()) {
    auto [p, ec] = std::from_chars(given[0].data(), given[0].data() + given[0].size(), limit);
    // The error code needs its own test: after a failed parse `limit` still holds the default,
    // which could pass the range check. "50x" fails because parsing stops at the x, and an empty
    // limit is refused as well.
    if (ec != std::errc() || p != given[0].data() + given[0].size() || limit < 1 ||
        limit > settings.max_page_limit) {
      return ErrorAnswer(400,
                         "limit must be a number from 1 to " +
                             std::to_string(settings.max_page_limit) + ", not '" + given[0] + "'",
                         trace_id);
    }
  }
  uint64_t after = 0;
  std::string after_text;
  // An empty `after` means the same as none, so a client can send back the empty cursor of an
  // empty first page.
  if (auto given = request.Params("after"); !given.empty() && !given[0].empty()) {
    auto seq = DecodeCursor(given[0]);
    if (!seq) return ErrorAnswer(400, "invalid after token '" + given[0] + "'", trace_id);
    after = *seq;
    after_text = given[0];
  }
  std::string filter_error;
  auto filter = ParseFilter(request.Params("filter").empty() ? "" : request.Params("filter")[0],
                            filter_error);
  if (!filter) return ErrorAnswer(400, "invalid filter: " + filter_error, trace_id);
  filter->partial = settings.partial_match;
  EnvelopeWriter writer;
  QueryPage page =
      tenant.Query(*filter, static_cast<std::size_t>(limit), after, now, writer.resources());
  json meta = EnvelopeMeta(trace_id);
  // A page without a last position returns the cursor it was asked with, so a client that polls
  // again resumes at the same place.
  meta["pagination"] = {{"limit", limit},
                        {"total", page.total},
                        {"after", page.last_seq ? EncodeCursor(*page.last_seq) : after_text}};
  return TextAnswer(200, std::move(writer).Finish(json::array(), meta));
}

HttpResponse FalconService::DevicesCount(const HttpRequest& request, const std::string& trace_id) {
  auto types = request.Params("type");
  auto values = request.Params("value");
  if (types.size() != 1 || values.size() != 1 || types[0].empty() || values[0].empty()) {
    return ErrorAnswer(400, "exactly one type and one value are required", trace_id);
  }
  auto count = device_counts_.Find(types[0], values[0]);
  // Tests for a missing entry, not for zero: a stored count of 0 is answered with 200.
  if (!count) {
    return ErrorAnswer(
        404,
        "No devices found for indicator " + types[0] + ":" + values[0] + ". Resource Not Found",
        trace_id);
  }
  json row{{"id", types[0] + ":" + values[0]},
           {"type", types[0]},
           {"value", values[0]},
           {"device_count", *count}};
  return JsonAnswer(200, Envelope(json::array({row}), json::array(), trace_id));
}

HttpResponse FalconService::Write(Tenant& tenant, Endpoint endpoint, const HttpRequest& request,
                                  const std::string& user, const std::string& trace_id,
                                  int64_t now) {
  // With exceptions turned off, bad JSON yields a discarded value, which the next test turns into
  // a 400.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return ErrorAnswer(400, "the request body must be a JSON object", trace_id);
  }
  if (body.contains("bulk_update")) {
    return ErrorAnswer(400, "bulk_update is not supported by this simulator", trace_id);
  }
  if (body.contains("comment") && !body["comment"].is_null() && !body["comment"].is_string()) {
    return ErrorAnswer(400, "comment must be a string", trace_id);
  }
  auto indicators = body.find("indicators");
  if (indicators == body.end() || !indicators->is_array() || indicators->empty()) {
    return ErrorAnswer(400, "indicators must be a non-empty list", trace_id);
  }
  EnvelopeWriter writer;
  // Tenant appends the resources to the writer's buffer and also picks the status and errors.
  // `indicators` points into `body`, which therefore has to live until this call is done.
  WriteOutcome outcome = endpoint == Endpoint::kCreate
                             ? tenant.Create(*indicators, user, now, writer.resources())
                             : tenant.Update(*indicators, user, now, writer.resources());
  return TextAnswer(outcome.status,
                    std::move(writer).Finish(outcome.errors, EnvelopeMeta(trace_id)));
}

HttpResponse FalconService::Delete(Tenant& tenant, const HttpRequest& request,
                                   const std::string& trace_id) {
  if (!request.Params("filter").empty()) {
    return ErrorAnswer(400, "filter is not supported by this simulator", trace_id);
  }
  std::vector<std::string> ids;
  // Accepts repeated parameters and comma lists together: "ids=a,,b&ids=c" gives a, b and c. Empty
  // pieces are skipped, and duplicates are passed on to the tenant.
  for (const auto& value : request.Params("ids")) {
    std::string_view rest = value;
    while (true) {
      auto comma = rest.find(',');
      std::string_view id = rest.substr(0, comma);
      if (!id.empty()) ids.emplace_back(id);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (ids.empty()) return ErrorAnswer(400, "ids is required", trace_id);
  return JsonAnswer(200, Envelope(tenant.Delete(ids), json::array(), trace_id));
}

}  // namespace falcon_sim
