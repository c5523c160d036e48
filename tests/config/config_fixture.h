// A fake process for store tests: a fresh temporary working directory (removed afterwards),
// an environment held in a map, and captured standard output and standard error.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/store.h"
#include "support/temp_dir.h"

namespace zf::config::testing {

class FakeProcess {
 public:
  FakeProcess() : root_(std::filesystem::canonical(dir_.path())) {}
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;

  std::string root() const { return root_.generic_string(); }

  // Writes `content` to `relative` below the working directory, creating directories.
  std::string WriteFile(const std::string& relative, const std::string& content) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  Environment Make(std::vector<std::string> args) {
    Environment env;
    env.program = "/opt/zorvik/zorvik-feeder";
    env.args = std::move(args);
    env.getenv = [this](const std::string& name) -> std::optional<std::string> {
      if (auto it = vars.find(name); it != vars.end()) return it->second;
      return std::nullopt;
    };
    env.working_dir = root();
    env.out = [this](std::string_view text) { out.append(text); };
    env.err = [this](std::string_view text) { err.append(text); };
    return env;
  }

  std::map<std::string, std::string> vars;
  std::string out;
  std::string err;

 private:
  ::zf::testing::TempDir dir_;
  std::filesystem::path root_;
};

}  // namespace zf::config::testing
