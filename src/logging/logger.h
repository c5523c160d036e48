// The process-wide leveled logger.
//
// One entry is one line: "<UTC time>\t<level>\t<message>" followed, when the entry carries
// fields, by "\t" and the fields as one JSON object ({"key": value, "key2": value}); then "\n".
// Control characters in the message are written escaped ("\n", "\r", "\t", "\u00XX"), so
// remote text in a message can never start a line of its own.
// Every entry is formatted completely and then written to each output with a single write
// call, without buffering, so ending the process at any moment loses no logged line. Safe to
// use from any number of threads; the level is read atomically on every entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/error.h"

namespace zf::logging {

enum class Level { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

// "debug" -> debug, "info" -> info, "warning" -> warn, "error" -> error, compared in lower
// case; anything else (including "warn") selects info.
Level ParseLevel(std::string_view name);

// One named value attached to an entry.
struct Field {
  std::string key;
  std::variant<std::string, std::int64_t, bool, double> value;
};
inline Field String(std::string key, std::string value) {
  return {std::move(key), std::move(value)};
}
inline Field Int(std::string key, std::int64_t value) { return {std::move(key), value}; }
inline Field Bool(std::string key, bool value) { return {std::move(key), value}; }
inline Field ErrorField(std::string key, const Error& error) {
  return {std::move(key), error.message()};
}

// Where lines go. Write() receives one complete line.
class Output {
 public:
  virtual ~Output() = default;
  virtual Status Write(std::string_view line) = 0;
  // Asks the output to commit what was written (for a file: to the disk).
  virtual Status Sync() = 0;
};

class Logger {
 public:
  // `clock` gives the entries' time stamps; it must outlive the logger.
  Logger(std::vector<std::shared_ptr<Output>> outputs, Level level, const Clock& clock);

  void Debug(std::string_view message, std::initializer_list<Field> fields = {});
  void Info(std::string_view message, std::initializer_list<Field> fields = {});
  void Warn(std::string_view message, std::initializer_list<Field> fields = {});
  void Error(std::string_view message, std::initializer_list<Field> fields = {});
  void Log(Level level, std::string_view message, std::initializer_list<Field> fields = {});

  bool Enabled(Level level) const { return level >= level_.load(std::memory_order_relaxed); }
  Level level() const { return level_.load(std::memory_order_relaxed); }
  void SetLevel(Level level) { level_.store(level, std::memory_order_relaxed); }

  // Syncs every output; the error combines the outputs' failures.
  Status Flush();

 private:
  std::vector<std::shared_ptr<Output>> outputs_;
  std::atomic<Level> level_;
  const Clock& clock_;
};

// The plain text logger on standard error used before the process-wide logger exists:
// "YYYY/MM/DD HH:MM:SS <message>\n" in local time.
void PlainLog(std::string_view message);

}  // namespace zf::logging
