// The test-control endpoints under /_sim/. They need no token, are not logged, counted or
// rate-limited, and never fail on purpose.
#include <algorithm>
#include <array>

#include "service.h"

namespace falcon_sim {
namespace {

using nlohmann::json;

HttpResponse AdminJson(int status, const json& body) {
  HttpResponse res;
  res.status = status;
  res.body = body.dump();
  res.SetHeader("Content-Type", "application/json");
  return res;
}

HttpResponse AdminError(int status, const std::string& message) {
  return AdminJson(status, json{{"error", message}});
}

// An absent parameter and an empty one look the same to the caller, so defaults must hang on the
// empty string.
std::string FirstParam(const HttpRequest& request, std::string_view name) {
  auto values = request.Params(name);
  return values.empty() ? std::string() : values[0];
}

// The false argument turns parse exceptions off; bad input comes back as a discarded value
// instead, which is tested here.
std::optional<json> ParseBody(const HttpRequest& request, std::string& error) {
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) {
    error = "the body must be JSON";
    return std::nullopt;
  }
  return body;
}

// An absent member succeeds and leaves out as it was, so callers fill it with the current value
// first. A float such as 5.0 is refused, and with a minimum of 1 a 0 is refused too.
template <class T>
bool ReadSetting(const json& in, const char* name, T& out, int64_t minimum, std::string& error) {
  auto it = in.find(name);
  if (it == in.end()) return true;
  if (!it->is_number_integer() || it->get<int64_t>() < minimum) {
    error = std::string(name) + " must be an integer of at least " + std::to_string(minimum);
    return false;
  }
  out = it->get<T>();
  return true;
}

}  // namespace

// All or nothing: every check works on local copies, and the live objects are written only after
// the last one has passed. With {"client_id": "x", "tenant_limit": -1} the id reaches the copy,
// the limit fails, and the service keeps its old id.
bool FalconService::ApplyConfig(const json& config, std::string& error) {
  static const std::array kKnown{"client_id",      "client_secret",      "token_lifetime_s",
                                 "max_page_limit", "default_page_limit", "rate_limit_per_minute",
                                 "tenant_limit",   "type_limits",        "request_log_capacity",
                                 "partial_match"};
  if (!config.is_object()) {
    error = "the settings must be a JSON object";
    return false;
  }
  // A misspelt name is an error here; otherwise the lookups below would skip it and the call would
  // report success.
  for (const auto& [key, value] : config.items()) {
    if (std::find(kKnown.begin(), kKnown.end(), key) == kKnown.end()) {
      error = "unknown setting '" + key + "'";
      return false;
    }
  }
  // Starting from the values in force means settings the request leaves out are stored back
  // unchanged.
  ServiceSettings settings = Settings();
  TenantLimits limits = tenant_.Limits();
  int64_t rate = rate_.Limit();
  // -1 stands for "not given". It can't clash with a real value, since the lowest capacity
  // accepted is 0.
  int64_t log_capacity = -1;
  // Each name is paired with a pointer into the local copy, so the strings share one check and
  // nothing live is written yet.
  for (auto [name, field] :
       {std::pair{"client_id", &settings.client_id}, {"client_secret", &settings.client_secret}}) {
    if (auto it = config.find(name); it != config.end()) {
      if (!it->is_string() || it->get<std::string>().empty()) {
        error = std::string(name) + " must be a non-empty string";
        return false;
      }
      *field = it->get<std::string>();
    }
  }
  // The || chain stops at the first bad setting, so error describes that one.
  if (!ReadSetting(config, "token_lifetime_s", settings.token_lifetime_seconds, 0, error) ||
      !ReadSetting(config, "max_page_limit", settings.max_page_limit, 1, error) ||
      !ReadSetting(config, "default_page_limit", settings.default_page_limit, 1, error) ||
      !ReadSetting(config, "rate_limit_per_minute", rate, 0, error) ||
      !ReadSetting(config, "tenant_limit", limits.total, 0, error) ||
      !ReadSetting(config, "request_log_capacity", log_capacity, 0, error)) {
    return false;
  }
  if (auto it = config.find("partial_match"); it != config.end()) {
    if (!it->is_boolean()) {
      error = "partial_match must be true or false";
      return false;
    }
    settings.partial_match = it->get<bool>();
  }
  if (auto it = config.find("type_limits"); it != config.end()) {
    if (!it->is_object()) {
      error = "type_limits must be an object from type to limit";
      return false;
    }
    // Unlike the other settings, a given type_limits replaces the whole map: types it omits lose
    // their limit, and {} removes them all. Keys are stored in lower case, so two spellings of one
    // type share an entry and the later one wins.
    limits.per_type.clear();
    for (const auto& [type, value] : it->items()) {
      if (!IsKnownType(AsciiLower(type)) || !value.is_number_integer() ||
          value.get<int64_t>() < 0) {
        error = "type_limits: '" + type + "' must be a known type with a limit of at least 0";
        return false;
      }
      limits.per_type[AsciiLower(type)] = value.get<int64_t>();
    }
  }
  {
    // Held just for the assignment and released before tenant_, rate_ and log_ are called, so none
    // of their methods runs under this lock.
    std::lock_guard lock(settings_mutex_);
    settings_ = settings;
  }
  tenant_.SetLimits(limits);
  rate_.SetLimit(rate);
  if (log_capacity >= 0) log_.SetCapacity(static_cast<std::size_t>(log_capacity));
  return true;
}

// The secret is shown only as set or not. That member's name isn't one ApplyConfig knows, so this
// output can't be posted back as it stands.
json FalconService::ConfigJson() const {
  ServiceSettings settings = Settings();
  TenantLimits limits = tenant_.Limits();
  return json{{"client_id", settings.client_id},
              {"client_secret_set", !settings.client_secret.empty()},
              {"token_lifetime_s", settings.token_lifetime_seconds},
              {"max_page_limit", settings.max_page_limit},
              {"default_page_limit", settings.default_page_limit},
              {"partial_match", settings.partial_match},
              {"rate_limit_per_minute", rate_.Limit()},
              {"tenant_limit", limits.total},
              {"type_limits", limits.per_type}};
}

// Accepts one rule or an array of them; a lone rule is wrapped so that both take the same loop.
// All rules are parsed before the first is added, so one bad rule leaves the table as it was. An
// empty array succeeds and adds nothing.
bool FalconService::AddFaults(const json& rules, std::string& error) {
  std::vector<Fault> parsed;
  for (const auto& rule : rules.is_array() ? rules : json::array({rules})) {
    auto fault = Fault::FromJson(rule, error);
    if (!fault) return false;
    parsed.push_back(std::move(*fault));
  }
  for (auto& fault : parsed) faults_.Add(std::move(fault));
  return true;
}

// Drops data and counters but doesn't touch settings_, so credentials, token lifetime, page limits
// and partial_match set through ApplyConfig outlive a reset. Tokens are revoked, so clients need a
// new one afterwards.
void FalconService::Reset() {
  tenant_.Clear();
  {
    std::lock_guard lock(members_mutex_);
    members_.clear();
  }
  log_.Clear();
  faults_.Clear();
  tokens_.RevokeAll();
  rate_.Reset();
  clock_.Reset();
  device_counts_.Clear();
}

// Tries path and method pairs in turn. A known path with an unhandled method drops out of its
// block and reaches the 404 at the end; the clock is the exception and answers 405 itself.
HttpResponse FalconService::HandleAdmin(const HttpRequest& request) {
  const std::string& path = request.path;
  const std::string& method = request.method;
  std::string error;
  if (path == "/_sim/health" && method == "GET") return AdminJson(200, json{{"ok", true}});
  if (path == "/_sim/reset" && method == "POST") {
    Reset();
    return AdminJson(200, json{{"ok", true}});
  }
  if (path == "/_sim/tenant") {
    int64_t now = clock_.NowMicros();
    // ?member=CID: that member tenant instead of the parent's.
    Tenant& tenant = TenantOf(FirstParam(request, "member"));
    if (method == "GET") {
      // Any format other than "ndjson", including none, gives the plain JSON dump.
      bool ndjson = FirstParam(request, "format") == "ndjson";
      HttpResponse res;
      res.body = tenant.Dump(ndjson, now);
      res.SetHeader("Content-Type", ndjson ? "application/x-ndjson" : "application/json");
      return res;
    }
    if (method == "POST") {
      std::string mode = FirstParam(request, "mode");
      if (!mode.empty() && mode != "replace" && mode != "append") {
        return AdminError(400, "mode must be replace or append");
      }
      // Replacing is the default: only mode=append keeps the indicators already there. Other words
      // were refused above, so a typo can't wipe the tenant.
      auto loaded = tenant.Load(request.body, mode != "append", now, error);
      if (!loaded) return AdminError(400, error);
      return AdminJson(200, json{{"loaded", *loaded}, {"count", tenant.Size()}});
    }
    if (method == "DELETE") {
      tenant.Clear();
      return AdminJson(200, json{{"count", 0}});
    }
  }
  if (path == "/_sim/log") {
    if (method == "GET") return AdminJson(200, log_.ToJson(FirstParam(request, "endpoint")));
    if (method == "DELETE") {
      log_.Clear();
      return AdminJson(200, json{{"ok", true}});
    }
  }
  if (path == "/_sim/faults") {
    if (method == "GET") return AdminJson(200, faults_.ToJson());
    if (method == "DELETE") {
      faults_.Clear();
      return AdminJson(200, json{{"ok", true}});
    }
    if (method == "POST") {
      auto body = ParseBody(request, error);
      // The order matters: *body is read only once parsing has succeeded, and error holds the text
      // of whichever step failed. New rules join the existing ones, and the reply lists the whole
      // table.
      if (!body || !AddFaults(*body, error)) return AdminError(400, error);
      return AdminJson(200, faults_.ToJson());
    }
  }
  if (path == "/_sim/config") {
    if (method == "GET") return AdminJson(200, ConfigJson());
    if (method == "POST") {
      auto body = ParseBody(request, error);
      if (!body || !ApplyConfig(*body, error)) return AdminError(400, error);
      return AdminJson(200, ConfigJson());
    }
  }
  if (path == "/_sim/device-counts") {
    if (method == "GET") return AdminJson(200, device_counts_.ToJson());
    if (method == "POST") {
      auto body = ParseBody(request, error);
      if (!body || !device_counts_.Replace(*body, error)) return AdminError(400, error);
      return AdminJson(200, device_counts_.ToJson());
    }
  }
  if (path == "/_sim/clock") {
    if (method == "POST") {
      auto body = ParseBody(request, error);
      // One fixed text covers both unreadable JSON and JSON of another kind, so the parser's own
      // message isn't used.
      if (!body || !body->is_object()) return AdminError(400, "the body must be a JSON object");
      // Only one action is taken per request, in the order advance_s, set, reset. An advance_s
      // that isn't a number is passed over and the next one is tried.
      if (auto it = body->find("advance_s"); it != body->end() && it->is_number()) {
        // Seconds become whole microseconds, cut toward zero: 1.5 advances the clock by 1500000.
        clock_.Advance(static_cast<int64_t>(it->get<double>() * 1e6));
      } else if (auto set = body->find("set"); set != body->end() && set->is_string()) {
        auto when = ParseTimestamp(set->get<std::string>());
        if (!when) return AdminError(400, "set must be an RFC 3339 time");
        clock_.Set(*when);
      } else if (body->value("reset", false)) {
        clock_.Reset();
      } else {
        return AdminError(400, "give advance_s (seconds), set (RFC 3339) or reset (true)");
      }
    } else if (method != "GET") {
      return AdminError(405, "GET or POST");
    }
    return AdminJson(200, json{{"now", FormatTimestamp(clock_.NowMicros())}});
  }
  if (path == "/_sim/tokens/revoke" && method == "POST") {
    tokens_.RevokeAll();
    return AdminJson(200, json{{"ok", true}});
  }
  if (path == "/_sim/stats" && method == "GET") {
    // Counts the parent tenant alone; indicators of member tenants aren't added in.
    return AdminJson(200, json{{"indicators", tenant_.Size()},
                               {"tokens_issued", tokens_.IssuedCount()},
                               {"requests", log_.Counts()},
                               {"bytes", log_.Bytes()}});
  }
  return AdminError(404, "no such control endpoint: " + method + " " + path);
}

}  // namespace falcon_sim
