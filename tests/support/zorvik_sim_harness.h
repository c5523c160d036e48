// Test access to zorvik-sim, the stand-in for the Zorvik feed and telemetry API, and to
// zorvik-feedgen, its feed generator.
//
// ZorvikSim starts the simulator on a free loopback port in the background (stopped when the
// object is destroyed), gives it a private feed directory, and drives its admin interface:
// choose the feed, queue faults, read back the request log and the status reports received.
// Every admin call throws std::runtime_error when the simulator does not answer as expected.
// One object per test; its calls are not meant to be made from several threads at once.
#pragma once

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/subprocess.h"

namespace zf::testing {

namespace zorvik_detail {

// The build tree's copy of a tool, found next to this test binary's build directory when the
// build does not name it.
inline std::string ToolInBuildTree(const std::string& name) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // <build>/tests/<suite>/<binary>
  return (self.parent_path().parent_path().parent_path() / "tools" / "zorvik_sim" / name).string();
}

}  // namespace zorvik_detail

inline std::string ZorvikSimBinary() {
#ifdef ZF_ZORVIK_SIM_BIN
  return ZF_ZORVIK_SIM_BIN;
#else
  return zorvik_detail::ToolInBuildTree("zorvik-sim");
#endif
}

inline std::string ZorvikFeedgenBinary() {
  return (std::filesystem::path(ZorvikSimBinary()).parent_path() / "zorvik-feedgen").string();
}

// Runs zorvik-feedgen with `args` (e.g. {"--lines=1000", "--output=/tmp/x/feed.json"}) and
// returns its summary (the JSON line it writes on standard error). Throws when it fails.
inline nlohmann::json RunZorvikFeedgen(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.args = args;
  ProcessResult result = RunProcess(ZorvikFeedgenBinary(), options);
  if (result.exit_code != 0) {
    throw std::runtime_error("zorvik-feedgen failed (" + std::to_string(result.exit_code) +
                             "): " + result.err);
  }
  auto summary = nlohmann::json::parse(result.err, nullptr, /*allow_exceptions=*/false);
  return summary.is_discarded() ? nlohmann::json() : summary;
}

// One scripted misbehaviour of the simulator (see tools/README.md). Unset members keep the
// normal behaviour; a fault with nothing set lets `times` requests through unchanged.
struct ZorvikFault {
  std::string endpoint{};  // "head", "get" or "telemetry"
  int times = 1;           // requests it applies to; 0: every later request of the endpoint
  std::optional<int> status{};
  int delay_ms = 0;  // wait before the headers
  // HEAD: X-File-Uri values to send instead of the feed's name; with omit_file_uri, none.
  std::vector<std::string> file_uris{};
  bool omit_file_uri = false;
  bool empty_body = false;                      // GET: 200 with no body
  int trickle_bytes = 0;                        // GET: the body in pieces of this size ...
  int trickle_delay_ms = 0;                     // ... with this pause before each
  std::optional<long long> drop_after_bytes{};  // GET: close the connection after these bytes

  nlohmann::json ToJson() const {
    nlohmann::json json{{"endpoint", endpoint}, {"times", times}};
    if (status) json["status"] = *status;
    if (delay_ms > 0) json["delay_ms"] = delay_ms;
    if (omit_file_uri) {
      json["file_uri"] = nullptr;
    } else if (!file_uris.empty()) {
      json["file_uri"] = file_uris;
    }
    if (empty_body) json["empty_body"] = true;
    if (trickle_bytes > 0) json["trickle_bytes"] = trickle_bytes;
    if (trickle_delay_ms > 0) json["trickle_delay_ms"] = trickle_delay_ms;
    if (drop_after_bytes) json["drop_after_bytes"] = *drop_after_bytes;
    return json;
  }
};

struct ZorvikSimOptions {
  std::string api_key = "zorvik-test-api-key";
  // HTTPS with this certificate and key (PEM files); clients must trust `tls_ca_file`.
  std::string tls_cert_file{};
  std::string tls_key_file{};
  std::string tls_ca_file{};
  std::vector<std::string> extra_args{};  // further command-line options, e.g. "--fault=..."
};

class ZorvikSim {
 public:
  explicit ZorvikSim(ZorvikSimOptions options = {}) : options_(std::move(options)) {
    ProcessOptions process;
    process.args = {"--port=0", "--api-key=" + options_.api_key, "--feed-dir=" + feed_dir_.str()};
    if (tls()) {
      process.args.push_back("--tls-cert=" + options_.tls_cert_file);
      process.args.push_back("--tls-key=" + options_.tls_key_file);
    }
    process.args.insert(process.args.end(), options_.extra_args.begin(), options_.extra_args.end());
    process_ = std::make_unique<BackgroundProcess>(ZorvikSimBinary(), process);
    std::optional<std::string> line = process_->ReadLine();
    constexpr std::string_view kPrefix = "listening on 127.0.0.1:";
    if (!line || !line->starts_with(kPrefix)) {
      process_->Stop();
      throw std::runtime_error("zorvik-sim did not start: " + process_->Stderr());
    }
    port_ = std::stoi(line->substr(kPrefix.size()));
  }

  int port() const { return port_; }
  bool tls() const { return !options_.tls_cert_file.empty(); }
  std::string base_url() const {
    return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  // The path and query of the feed download, and the whole URL.
  static std::string DownloadTarget() { return "/feeds/download/full?targetFormat=CSFALCONAPI"; }
  std::string download_url() const { return base_url() + DownloadTarget(); }
  std::string telemetry_url() const { return base_url() + "/integrations/telemetry"; }
  const std::string& api_key() const { return options_.api_key; }
  const std::filesystem::path& feed_dir() const { return feed_dir_.path(); }
  // What the simulator wrote on standard error so far (one line per request).
  std::string Stderr() { return process_->Stderr(); }
  BackgroundProcess& process() { return *process_; }

  // Writes `content` as the feed file `file_name` in the feed directory and offers it. The
  // X-File-Uri name is `file_uri`, or a fresh "<uuid>.json" when empty; it is returned.
  std::string SetFeedContent(std::string_view content, const std::string& file_name = "feed.json",
                             const std::string& file_uri = "") {
    std::ofstream out(feed_dir() / file_name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write the feed file " + file_name);
    return SetFeedFile(file_name, file_uri);
  }

  // Offers the existing file `file_name` of the feed directory (for example one written there
  // by zorvik-feedgen); returns its X-File-Uri name.
  std::string SetFeedFile(const std::string& file_name, const std::string& file_uri = "") {
    nlohmann::json body{{"file", file_name}};
    if (!file_uri.empty()) body["file_uri"] = file_uri;
    return Admin("PUT", "/_sim/feed", body).at("file_uri").get<std::string>();
  }

  // {"path", "file_uri", "size"} of the feed on offer.
  nlohmann::json Feed() { return Admin("GET", "/_sim/feed"); }

  void AddFault(const ZorvikFault& fault) { Admin("POST", "/_sim/faults", fault.ToJson()); }
  void AddFaults(const std::vector<ZorvikFault>& faults) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& fault : faults) list.push_back(fault.ToJson());
    Admin("POST", "/_sim/faults", list);
  }
  nlohmann::json PendingFaults() { return Admin("GET", "/_sim/faults"); }
  void ClearFaults() { Admin("DELETE", "/_sim/faults"); }

  // Every request to the Zorvik endpoints (and to unknown paths) in arrival order: seq, method,
  // path, target, query, headers (credentials shown as "[redacted]"), api_key ("valid",
  // "invalid" or "missing"), body_bytes, status (the one chosen), fault (or null).
  nlohmann::json Requests() { return Admin("GET", "/_sim/requests"); }
  std::vector<nlohmann::json> RequestsTo(std::string_view method, std::string_view path) {
    std::vector<nlohmann::json> out;
    for (const auto& entry : Requests()) {
      if (entry["method"].get<std::string>() == method &&
          entry["path"].get<std::string>() == path) {
        out.push_back(entry);
      }
    }
    return out;
  }
  void ClearRequests() { Admin("DELETE", "/_sim/requests"); }

  // Every POST to the telemetry endpoint: seq, headers, api_key, status, body (as sent) and
  // json (the body parsed, or null).
  nlohmann::json Telemetry() { return Admin("GET", "/_sim/telemetry"); }
  // The parsed bodies of the reports that carried the right key.
  std::vector<nlohmann::json> TelemetryReports() {
    std::vector<nlohmann::json> out;
    for (const auto& record : Telemetry()) {
      if (record["api_key"] == "valid") out.push_back(record["json"]);
    }
    return out;
  }

  // Forgets faults, requests and reports; the feed stays.
  void Reset() { Admin("POST", "/_sim/reset"); }

  // A client for the simulator, trusting its certificate in TLS mode.
  std::unique_ptr<httplib::Client> Client() const {
    auto client = std::make_unique<httplib::Client>(base_url());
    if (tls()) {
      client->set_ca_cert_path(options_.tls_ca_file.c_str());
      client->enable_server_certificate_verification(true);
    }
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
    return client;
  }

 private:
  nlohmann::json Admin(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr) {
    auto client = Client();
    std::string text = body.is_null() ? std::string() : body.dump();
    httplib::Result result = method == "GET"      ? client->Get(path)
                             : method == "DELETE" ? client->Delete(path)
                             : method == "PUT"    ? client->Put(path, text, "application/json")
                                                  : client->Post(path, text, "application/json");
    if (!result) {
      throw std::runtime_error("zorvik-sim admin " + method + " " + path + ": " +
                               httplib::to_string(result.error()));
    }
    if (result->status != 200) {
      throw std::runtime_error("zorvik-sim admin " + method + " " + path + " answered " +
                               std::to_string(result->status) + ": " + result->body);
    }
    return nlohmann::json::parse(result->body);
  }

  ZorvikSimOptions options_;
  TempDir feed_dir_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

}  // namespace zf::testing
