// Runs the start-up step in a fresh temporary directory with a config.ini built from a few
// lines, an injected environment and captured store output. The log goes to zorvik.log in
// that directory and, unless a test turns it on, not to the console.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/init.h"
#include "config/store.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace zf::testing {

class StartupFixture {
 public:
  // The keys of config.ini by section; a test edits them before Init().
  std::map<std::string, std::map<std::string, std::string>> ini;
  bool write_ini = true;
  std::map<std::string, std::string> env;
  std::vector<std::string> args;
  std::string out;  // the store's standard output
  std::string err;  // the store's standard error
  FakeClock clock{std::chrono::sys_days(std::chrono::year(2024) / 3 / 15)};

  StartupFixture() {
    ini["app"]["logfile"] = LogPath();
    ini["app"]["logToConsole"] = "false";
    ini["zorvik"]["apiKey"] = "zk-test-key";
    ini["crowdstrike"]["clientID"] = "client-id";
    ini["crowdstrike"]["clientSecret"] = "client-secret";
  }

  std::string LogPath() const { return (dir_.path() / "zorvik.log").string(); }
  const std::filesystem::path& Dir() const { return dir_.path(); }

  std::variant<config::Started, config::ExitRequest> Init() {
    if (write_ini) {
      std::ofstream file(dir_.path() / "config.ini");
      for (const auto& [section, keys] : ini) {
        file << "[" << section << "]\n";
        for (const auto& [key, value] : keys) file << key << " = " << value << "\n";
      }
    }
    config::Environment environment;
    environment.program = "zorvik-feeder";
    environment.args = args;
    environment.getenv = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    environment.working_dir = dir_.str();
    environment.out = [this](std::string_view text) { out.append(text); };
    environment.err = [this](std::string_view text) { err.append(text); };
    config::Store store(std::move(environment));
    return config::Init(store, clock);
  }

  // The log file's lines without their time stamps.
  std::vector<std::string> LogEntries() const {
    std::vector<std::string> entries;
    std::ifstream in(LogPath());
    std::string line;
    while (std::getline(in, line)) {
      auto tab = line.find('\t');
      entries.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return entries;
  }

 private:
  TempDir dir_;
};

}  // namespace zf::testing
