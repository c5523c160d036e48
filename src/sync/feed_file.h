// Reading the feed file: one JSON indicator per line, lines ending with LF (a CR right before
// it is dropped), the last line possibly without a line end.
//
// A line together with its line end must fit in kMaxLineBytes (64 KiB); a last line without a
// line end must be shorter than that. A longer line, or a read failure, ends the reading with
// an error. The reader never holds more than one line's worth of the file in memory.
//
// A FeedFile is used by one thread; it owns its file handle and closes it when destroyed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/settings.h"
#include "crowdstrike/ioc_store.h"
#include "logging/logger.h"
#include "outcome/refusals.h"

namespace zf::sync {

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

class FeedFile {
 public:
  // Opens `path` for reading. Error: "open <path>: <reason>".
  static Result<FeedFile> Open(const std::string& path);

  FeedFile(FeedFile&&) noexcept = default;
  FeedFile& operator=(FeedFile&&) noexcept = default;
  ~FeedFile() = default;

  // The next line without its line end; nothing at the end of the file. The view stays valid
  // until the next call. Errors: "<path>: line too long ..." or "read <path>: <reason>".
  Result<std::optional<std::string_view>> NextLine();

  // Closes the file; later reads fail. Error: "close <path>: <reason>".
  Status Close();

  const std::string& path() const { return path_; }
  // The file's size in bytes when it can be told, otherwise 0; only a hint for sizing.
  std::uintmax_t SizeHint() const;

 private:
  struct Closer {
    void operator()(std::FILE* f) const {
      if (f != nullptr) std::fclose(f);
    }
  };

  FeedFile(std::FILE* file, std::string path);
  // Reads more bytes behind what is buffered; false at the end of the file.
  Result<bool> Fill();

  std::unique_ptr<std::FILE, Closer> file_;
  std::string path_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;  // first byte of the unread data
  std::size_t end_ = 0;    // one past the last buffered byte
  bool eof_ = false;
};

// Reads every line of `file` into `store`: each line is parsed as an indicator (a line that
// does not parse is logged at error level as "unmarshal:<reason> " and skipped), normalised by
// `NormaliseRecord` and stored under its lower-cased value (a later line replaces an earlier one
// with the same key). Logs "read Iocs from import file <n>" with the number of store entries.
// Error: "error scanning file of Zorvik feed processing: %w" when reading stops early; what was
// read stays in the store.
//
// `tally`, when given, receives the number of lines read and of lines that did not parse;
// `refusals`, when given, is told about every line that did not parse (phase 0, with its line
// number and text).
struct FeedLineTally {
  std::int64_t read = 0;
  std::int64_t invalid = 0;
};
Status LoadFeed(FeedFile& file, crowdstrike::IocStore& store, const config::Settings& settings,
                logging::Logger& log, FeedLineTally* tally = nullptr,
                outcome::Refusals* refusals = nullptr);

}  // namespace zf::sync
