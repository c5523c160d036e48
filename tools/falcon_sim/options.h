// The command line of falcon-sim. Every setting of the control endpoints can also be given
// here, so that the simulator can start fully prepared. Not thread-safe; used once at start.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http_server.h"

namespace falcon_sim {

struct StartupOptions {
  int port = 0;
  std::string port_file;
  std::optional<TlsFiles> tls;
  nlohmann::json config = nlohmann::json::object();  // the settings document of /_sim/config
  std::string tenant_file;
  std::string device_counts_file;
  std::string faults_file;
  std::vector<std::string> faults;  // JSON texts of fault rules
  std::string now;                  // RFC 3339 start time of the simulator clock
  bool help = false;
};

// Reads the arguments after the program name; `env` looks up environment variables (client
// credentials may come from FALCON_SIM_CLIENT_ID / FALCON_SIM_CLIENT_SECRET). Nothing, with
// `error` set, on a bad command line.
std::optional<StartupOptions> ParseOptions(const std::vector<std::string>& args,
                                           const std::function<const char*(const char*)>& env,
                                           std::string& error);

std::string UsageText();

}  // namespace falcon_sim
