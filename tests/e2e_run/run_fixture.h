// The fixture of the default-run end-to-end tests: falcon-sim and zorvik-sim on loopback, a
// fresh working directory with a config.ini pointing at both, and the built zorvik-feeder run
// in it with its pauses scaled down.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/falcon_sim_harness.h"
#include "support/subprocess.h"
#include "support/zorvik_sim_harness.h"

namespace zf::e2e {

using nlohmann::json;

inline constexpr char kTag[] = "Zorvik_CSFALCONAPIV1";

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `ini` (section -> key -> value) as a config.ini at `path`.
inline void WriteConfigIni(const std::filesystem::path& path,
                           const std::map<std::string, std::map<std::string, std::string>>& ini) {
  std::ofstream config(path);
  for (const auto& [section, keys] : ini) {
    config << "[" << section << "]\n";
    for (const auto& [key, value] : keys) config << key << " = " << value << "\n";
  }
}

// One feed line; `extra` members are added to (or replace) type, value and source.
inline std::string FeedLine(const std::string& type, const std::string& value,
                            const json& extra = json::object()) {
  json line{{"type", type}, {"value", value}, {"source", kTag}, {"severity", "high"}};
  line.update(extra);
  return line.dump() + "\n";
}

// A tenant indicator as falcon-sim loads it.
inline json TenantIndicator(const std::string& id, const std::string& type,
                            const std::string& value, const std::string& source = kTag,
                            const json& extra = json::object()) {
  json ioc{{"id", id},
           {"type", type},
           {"value", value},
           {"source", source},
           {"action", "detect"},
           {"severity", "medium"},
           {"platforms", {"windows"}},
           {"expiration", "2099-01-01T00:00:00Z"}};
  ioc.update(extra);
  return ioc;
}

struct RunOutcome {
  int exit_code = -1;
  bool timed_out = false;
  std::string out;
  std::string err;
  std::string log;                   // the log file
  std::vector<std::string> entries;  // its lines without time stamps
  // Info and error lines only (no debug, no warnings).
  std::vector<std::string> InfoAndErrors() const {
    std::vector<std::string> out;
    for (const auto& e : entries) {
      if (e.starts_with("info\t") || e.starts_with("error\t")) out.push_back(e);
    }
    return out;
  }
  bool Logged(const std::string& entry) const {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  }
};

class RunE2E : public ::testing::Test {
 protected:
  testing::FalconSim falcon;
  testing::ZorvikSim zorvik;
  testing::TempDir work;
  // section -> key -> value of config.ini
  std::map<std::string, std::map<std::string, std::string>> ini;
  // Extra command-line arguments and environment variables of the next runs.
  std::vector<std::string> args;
  std::map<std::string, std::string> env;

  RunE2E() {
    ini["app"] = {{"loglevel", "debug"}, {"logToConsole", "false"}};
    ini["zorvik"] = {{"apiKey", zorvik.api_key()}, {"baseUrl", zorvik.base_url()}};
    ini["crowdstrike"] = {{"baseUrl", falcon.base_url()},
                          {"clientID", falcon.options().client_id},
                          {"clientSecret", falcon.options().client_secret},
                          {"workerThreads", "2"}};
  }

  std::filesystem::path Path(const std::string& name) const { return work.path() / name; }

  RunOutcome Run(std::chrono::seconds timeout = std::chrono::seconds(120)) {
    WriteConfigIni(Path("config.ini"), ini);
    testing::ProcessOptions opts;
    opts.cwd = work.str();
    opts.clean_env = true;
    opts.args = args;
    opts.env = env;
    opts.env.emplace("ZF_TEST_TIME_SCALE", "0.001");  // unless the test chose its own
    opts.timeout = timeout;
    auto result = testing::RunProcess(testing::FeederBinary(), opts);
    RunOutcome outcome{result.exit_code,
                       result.timed_out,
                       result.out,
                       result.err,
                       ReadAll(Path("zorvik.log")),
                       {}};
    std::istringstream lines(outcome.log);
    for (std::string line; std::getline(lines, line);) {
      auto tab = line.find('\t');
      outcome.entries.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return outcome;
  }

  // The one status report zorvik-sim received.
  json Report() {
    auto reports = zorvik.TelemetryReports();
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? json() : reports.front();
  }

  // Tenant indicators by id.
  std::map<std::string, json> TenantById() const {
    std::map<std::string, json> out;
    for (const auto& ioc : falcon.Tenant()) out[ioc["id"].get<std::string>()] = ioc;
    return out;
  }

  // The "filter" parameter of every combined query, in order ("" when absent).
  std::vector<std::string> QueryFilters() const {
    std::vector<std::string> out;
    for (const auto& entry : falcon.RequestLog("query")) {
      const auto& params = entry["params"];
      out.push_back(params.contains("filter") ? params["filter"][0].get<std::string>() : "");
    }
    return out;
  }

  // The number of indicators in every create request, sorted.
  std::vector<std::size_t> CreateSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& entry : falcon.RequestLog("create")) {
      auto body = json::parse(entry["body"].get<std::string>());
      sizes.push_back(body["indicators"].size());
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
  }
};

inline std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof(name) - 1);
  return name;
}

}  // namespace zf::e2e
