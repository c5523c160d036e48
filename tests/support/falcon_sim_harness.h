// Runs the falcon-sim simulator for a test: starts it on a port it picks (plain HTTP or TLS),
// and drives its control endpoints (tenant, request log, faults, settings, device counts,
// clock). The simulator is stopped when the handle is destroyed. Header-only.
//
// A handle may be used from several threads; each call opens its own connection. Control calls
// throw std::runtime_error when the simulator refuses them, so a test never goes on against a
// simulator that is not set up as it asked.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace zf::testing {

struct FalconSimOptions {
  std::string client_id = "falcon-sim-test-client";
  std::string client_secret = "falcon-sim-test-secret";  // passed in the environment, not argv
  int64_t token_lifetime_s = 1799;
  int64_t rate_limit_per_minute = 0;  // 0: never 429
  int64_t max_page_limit = 2000;
  int64_t tenant_limit = 1'000'000;
  std::map<std::string, int64_t> type_limits;  // e.g. {"sha256", 10}
  std::string tls_cert_file;                   // both set: serve HTTPS
  std::string tls_key_file;
  std::string tenant_file;             // loaded at start (JSON or NDJSON)
  std::vector<nlohmann::json> faults;  // rules given on the command line
  std::vector<std::string> extra_args;
#ifdef ZF_FALCON_SIM_BIN
  std::string binary = ZF_FALCON_SIM_BIN;
#else
  std::string binary;
#endif
};

struct TlsCertificate {
  std::string cert_file;
  std::string key_file;
};

// Writes a self-signed certificate for 127.0.0.1 and localhost (valid for a day) and its key
// into `dir` as cert.pem and key.pem. Clients trust it by using cert.pem as their CA file.
inline TlsCertificate MakeSelfSignedCertificate(const std::filesystem::path& dir) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) throw std::runtime_error("cannot make a test key");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            {NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  TlsCertificate out{(dir / "cert.pem").string(), (dir / "key.pem").string()};
  FILE* f = std::fopen(out.cert_file.c_str(), "w");
  bool ok = f != nullptr && PEM_write_X509(f, cert) == 1;
  if (f != nullptr) std::fclose(f);
  f = std::fopen(out.key_file.c_str(), "w");
  ok = ok && f != nullptr &&
       PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (f != nullptr) std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("cannot write the test certificate");
  return out;
}

class FalconSim {
 public:
  explicit FalconSim(FalconSimOptions options = {}) : options_(std::move(options)) {
    if (options_.binary.empty()) throw std::runtime_error("falcon-sim binary unknown");
    ProcessOptions process;
    process.env["FALCON_SIM_CLIENT_ID"] = options_.client_id;
    process.env["FALCON_SIM_CLIENT_SECRET"] = options_.client_secret;
    process.args = {"--port=0", "--token-lifetime=" + std::to_string(options_.token_lifetime_s),
                    "--rate-limit=" + std::to_string(options_.rate_limit_per_minute),
                    "--max-page-limit=" + std::to_string(options_.max_page_limit),
                    "--tenant-limit=" + std::to_string(options_.tenant_limit)};
    for (const auto& [type, limit] : options_.type_limits) {
      process.args.push_back("--type-limit=" + type + "=" + std::to_string(limit));
    }
    if (!options_.tls_cert_file.empty()) {
      process.args.push_back("--tls-cert=" + options_.tls_cert_file);
      process.args.push_back("--tls-key=" + options_.tls_key_file);
    }
    if (!options_.tenant_file.empty()) process.args.push_back("--tenant=" + options_.tenant_file);
    for (const auto& fault : options_.faults) process.args.push_back("--fault=" + fault.dump());
    process.args.insert(process.args.end(), options_.extra_args.begin(), options_.extra_args.end());
    process_ = std::make_unique<BackgroundProcess>(options_.binary, process);
    auto line = process_->ReadLine(std::chrono::seconds(60));
    const std::string prefix = "listening on 127.0.0.1:";
    if (!line || !line->starts_with(prefix)) {
      process_->Stop();
      throw std::runtime_error("falcon-sim did not start: " + process_->Stderr());
    }
    port_ = std::stoi(line->substr(prefix.size()));
  }

  int port() const { return port_; }
  bool tls() const { return !options_.tls_cert_file.empty(); }
  // The API base URL, as the feeder's Falcon base URL setting takes it.
  std::string base_url() const {
    return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  const FalconSimOptions& options() const { return options_; }
  std::string Stderr() { return process_->Stderr(); }

  // A client for the simulator; HTTPS clients trust the test certificate. Paths are sent as
  // given, not re-encoded, so that tests control every byte of a query string.
  std::unique_ptr<httplib::Client> NewClient() const {
    auto client = std::make_unique<httplib::Client>(base_url());
    client->set_url_encode(false);
    if (tls()) {
      client->set_ca_cert_path(options_.tls_cert_file.c_str());
      client->enable_server_certificate_verification(true);
    }
    client->set_connection_timeout(10);
    client->set_read_timeout(600);
    client->set_write_timeout(600);
    return client;
  }

  // Calls a control endpoint; returns its JSON answer or throws with the simulator's message.
  nlohmann::json Control(const std::string& method, const std::string& path,
                         const std::string& body = "") const {
    auto client = NewClient();
    httplib::Result res{nullptr, httplib::Error::Unknown};
    if (method == "GET") {
      res = client->Get(path.c_str());
    } else if (method == "POST") {
      res = client->Post(path.c_str(), body, "application/json");
    } else if (method == "DELETE") {
      res = client->Delete(path.c_str());
    } else {
      throw std::invalid_argument("unsupported control method " + method);
    }
    if (!res)
      throw std::runtime_error("falcon-sim unreachable: " + httplib::to_string(res.error()));
    if (res->status >= 400) {
      throw std::runtime_error("falcon-sim " + method + " " + path + ": " + res->body);
    }
    return res->body.empty() ? nlohmann::json() : nlohmann::json::parse(res->body);
  }

  // Replaces (or extends) the tenant with these indicator objects; ids, times and created_by
  // may be given, expired is always computed from expiration.
  void LoadTenant(const nlohmann::json& indicators, bool append = false) const {
    LoadTenantText(indicators.dump(), append);
  }
  // The same with a JSON or NDJSON document, e.g. a feed file.
  void LoadTenantText(const std::string& text, bool append = false) const {
    Control("POST", append ? "/_sim/tenant?mode=append" : "/_sim/tenant", text);
  }
  // Every indicator as the combined query would return it, in listing order.
  nlohmann::json Tenant() const { return Control("GET", "/_sim/tenant"); }
  void ClearTenant() const { Control("DELETE", "/_sim/tenant"); }
  // A member tenant's indicators (tokens asked for with member_cid work there); `cid` is
  // sent as it is.
  nlohmann::json MemberTenant(const std::string& cid) const {
    return Control("GET", "/_sim/tenant?member=" + cid);
  }
  void LoadMemberTenant(const std::string& cid, const nlohmann::json& indicators) const {
    Control("POST", "/_sim/tenant?member=" + cid, indicators.dump());
  }

  // Requests received, oldest first, optionally only those of one endpoint (token, query,
  // devices_count, create, update, delete, other). Each entry holds endpoint, number (per
  // endpoint, from 1), seq, method, path, query (raw), params (name -> list), headers
  // (Authorization and client_secret redacted), body, status (0: connection dropped), auth
  // (valid/missing/unknown/expired), token (ordinal of the token used), fault, time.
  nlohmann::json RequestLog(const std::string& endpoint = "") const {
    return Control("GET", endpoint.empty() ? "/_sim/log" : "/_sim/log?endpoint=" + endpoint);
  }
  // Also restarts the per-endpoint request numbers that fault rules use.
  void ClearRequestLog() const { Control("DELETE", "/_sim/log"); }

  // Adds a fault rule, e.g. {"endpoint":"create","first":2,"times":3,"status":503}; see the
  // falcon-sim section of tools/README.md for every member.
  void AddFault(const nlohmann::json& rule) const { Control("POST", "/_sim/faults", rule.dump()); }
  void ClearFaults() const { Control("DELETE", "/_sim/faults"); }

  // Changes settings: client_id, client_secret, token_lifetime_s, rate_limit_per_minute,
  // max_page_limit, default_page_limit, tenant_limit, type_limits, request_log_capacity,
  // partial_match.
  nlohmann::json Configure(const nlohmann::json& settings) const {
    return Control("POST", "/_sim/config", settings.dump());
  }
  // Rows {"type","value","device_count"} answered by the device-count endpoint.
  void SetDeviceCounts(const nlohmann::json& rows) const {
    Control("POST", "/_sim/device-counts", rows.dump());
  }
  // Moves the simulator clock (token expiry, expired indicators, rate windows).
  void AdvanceClock(double seconds) const {
    Control("POST", "/_sim/clock", nlohmann::json{{"advance_s", seconds}}.dump());
  }
  void SetClock(const std::string& rfc3339) const {
    Control("POST", "/_sim/clock", nlohmann::json{{"set", rfc3339}}.dump());
  }
  std::string Now() const { return Control("GET", "/_sim/clock")["now"]; }
  void RevokeTokens() const { Control("POST", "/_sim/tokens/revoke"); }
  // Empties tenant, log, faults, tokens, device counts; resets the clock. Settings stay.
  void Reset() const { Control("POST", "/_sim/reset"); }
  nlohmann::json Stats() const { return Control("GET", "/_sim/stats"); }

  // A fresh bearer token for the configured credentials.
  std::string FetchToken() const {
    auto client = NewClient();
    httplib::Params form{{"client_id", options_.client_id},
                         {"client_secret", options_.client_secret},
                         {"grant_type", "client_credentials"}};
    auto res = client->Post("/oauth2/token", form);
    if (!res || res->status != 201) throw std::runtime_error("falcon-sim refused the token");
    return nlohmann::json::parse(res->body)["access_token"];
  }

  // One API request with a bearer token (none when `token` is empty).
  httplib::Result Api(const std::string& method, const std::string& path_and_query,
                      const std::string& token, const std::string& body = "") const {
    auto client = NewClient();
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    const char* p = path_and_query.c_str();
    if (method == "GET") return client->Get(p, headers);
    if (method == "POST") return client->Post(p, headers, body, "application/json");
    if (method == "PATCH") return client->Patch(p, headers, body, "application/json");
    if (method == "DELETE") return client->Delete(p, headers);
    throw std::invalid_argument("unsupported API method " + method);
  }

 private:
  FalconSimOptions options_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

}  // namespace zf::testing
