// A logger output that keeps every line in memory, for assertions in tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "support/fake_clock.h"

namespace zf::testing {

class CapturedLog final : public logging::Output {
 public:
  Status Write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    return {};
  }
  Status Sync() override { return {}; }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines without their time stamp: "<level>\t<message>[\t<fields>]" and no line end.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& line : Lines()) {
      auto tab = line.find('\t');
      std::string rest = tab == std::string::npos ? line : line.substr(tab + 1);
      if (!rest.empty() && rest.back() == '\n') rest.pop_back();
      out.push_back(rest);
    }
    return out;
  }
  bool Contains(std::string_view entry_part) const {
    for (const auto& e : Entries()) {
      if (e.find(entry_part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A logger at debug level over a CapturedLog, with its own fake clock.
struct TestLogger {
  FakeClock clock;
  std::shared_ptr<CapturedLog> captured = std::make_shared<CapturedLog>();
  logging::Logger logger{{captured}, logging::Level::kDebug, clock};
};

}  // namespace zf::testing
