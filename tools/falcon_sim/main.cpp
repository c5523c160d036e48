// falcon-sim: serves the simulated Falcon IOC management API on a loopback port until killed.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "http_server.h"
#include "options.h"
#include "service.h"

namespace {

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int Fail(const std::string& message) {
  std::cerr << "falcon-sim: " << message << "\n";
  return 1;
}

// Applies the settings, tenant, device counts and faults of the command line.
bool Prepare(falcon_sim::FalconService& service, const falcon_sim::StartupOptions& options,
             std::string& error) {
  using nlohmann::json;
  if (!service.ApplyConfig(options.config, error)) return false;
  if (!options.now.empty()) {
    auto when = falcon_sim::ParseTimestamp(options.now);
    if (!when) {
      error = "--now must be an RFC 3339 time";
      return false;
    }
    service.clock().Set(*when);
  }
  if (!options.tenant_file.empty()) {
    auto text = ReadFile(options.tenant_file);
    if (!text) {
      error = "cannot read " + options.tenant_file;
      return false;
    }
    if (!service.tenant().Load(*text, true, service.clock().NowMicros(), error)) {
      error = options.tenant_file + ": " + error;
      return false;
    }
  }
  if (!options.device_counts_file.empty()) {
    auto text = ReadFile(options.device_counts_file);
    json rows = text ? json::parse(*text, nullptr, false) : json();
    if (!text || !service.device_counts().Replace(rows, error)) {
      error = options.device_counts_file + ": " + (text ? error : "cannot be read");
      return false;
    }
  }
  std::vector<std::string> rules = options.faults;
  if (!options.faults_file.empty()) {
    auto text = ReadFile(options.faults_file);
    if (!text) {
      error = "cannot read " + options.faults_file;
      return false;
    }
    rules.push_back(*text);
  }
  for (const auto& rule : rules) {
    json parsed = json::parse(rule, nullptr, false);
    if (parsed.is_discarded()) {
      error = "a fault rule is not JSON: " + rule;
      return false;
    }
    if (!service.AddFaults(parsed, error)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that hangs up must not kill the simulator while it writes.
  signal(SIGPIPE, SIG_IGN);
  // Touching fresh memory is slow on some virtual machines; keep freed memory for reuse
  // (page bodies of a megabyte come and go with every query) instead of giving it back.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::string error;
  auto options = falcon_sim::ParseOptions(
      std::vector<std::string>(argv + 1, argv + argc),
      [](const char* name) { return std::getenv(name); }, error);
  if (!options) return Fail(error + "\n\n" + falcon_sim::UsageText());
  if (options->help) {
    std::cout << falcon_sim::UsageText();
    return 0;
  }
  falcon_sim::FalconService service(falcon_sim::ServiceSettings{});
  if (!Prepare(service, *options, error)) return Fail(error);
  try {
    falcon_sim::HttpServer server(
        options->port, options->tls,
        [&service](const falcon_sim::HttpRequest& request) { return service.Handle(request); });
    if (!options->port_file.empty()) {
      std::ofstream(options->port_file) << server.port() << "\n";
    }
    std::cout << "listening on 127.0.0.1:" << server.port() << std::endl;
    server.Run();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
