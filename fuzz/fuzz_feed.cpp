// The feed path on any bytes: the file reader splits the input into lines, each line is read as
// an indicator, validated and stored; every stored record then gets its expiration checked and
// is written as the insert request would carry it. The first byte picks the policy settings.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "crowdstrike/json.h"
#include "logging/logger.h"
#include "support/fake_clock.h"
#include "sync/feed_file.h"
#include "sync/normalise.h"

namespace {

// Formats every entry, as the real outputs do, and drops it.
class NullOutput final : public zf::logging::Output {
 public:
  zf::Status Write(std::string_view) override { return {}; }
  zf::Status Sync() override { return {}; }
};

const std::string& FeedPath() {
  static const std::string path = [] {
    char name[] = "/tmp/zf-fuzz-feed-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}

zf::config::Settings PickSettings(std::uint8_t choice) {
  zf::config::Settings settings = zf::config::DefaultSettings();
  if (choice & 1) settings.host_groups = {"g1", "g2"};
  static const char* const kLevels[] = {"",     "informational", "low",   "medium",
                                        "high", "critical",      "Bogus", "HIGH"};
  settings.max_severity = kLevels[(choice >> 1) & 7];
  if (choice & 16) settings.default_platforms = {"windows", "windows", "ios"};
  if (choice & 32) settings.default_action = "prevent";
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string& path = FeedPath();
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    std::fclose(f);
  }
  const zf::config::Settings settings = PickSettings(data[0]);
  zf::FakeClock clock;
  zf::logging::Logger log({std::make_shared<NullOutput>()}, zf::logging::Level::kDebug, clock);
  auto file = zf::sync::FeedFile::Open(path);
  if (!file) std::abort();
  zf::crowdstrike::IocStore store;
  (void)zf::sync::LoadFeed(*file, store, settings, log);
  std::string out;
  store.Iterate([&](zf::crowdstrike::IOCModel record) {
    zf::sync::ExtendExpiration(&record, clock);
    out.clear();
    zf::crowdstrike::AppendJson(out, record);
  });
  return 0;
}
