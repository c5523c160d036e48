/*
 * Counts planned changes in memory and, once OpenFile has succeeded, streams each one as a JSON
 * line to a temporary file. Add reports no write error itself but sets a flag that Commit turns
 * into a failure. Only a successful Commit puts the file under its final name; Failed and the
 * destructor remove the temporary one.
 */
#include "sync/plan.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "json/string.h"
#include "platform/platform.h"

namespace zf::sync {

Plan::~Plan() {
  // Null when no plan file was opened, or when Commit or Failed has already dealt with it.
  if (!file_) return;
  file_.reset();
  std::error_code ignored;
  std::filesystem::remove(platform::FsPath(temp_path_), ignored);
}

Status Plan::Failed(std::string reason) {
  file_.reset();
  std::error_code ignored;
  if (!temp_path_.empty()) std::filesystem::remove(platform::FsPath(temp_path_), ignored);
  return Fail(fmt::format("could not write plan file {}: {}", path_, reason));
}

Status Plan::OpenFile(const std::string& path) {
  path_ = path;
  // A name of its own, next to the plan file so that the rename stays on one file system.
  temp_path_ =
      fmt::format("{}.{}.tmp", path, std::chrono::steady_clock::now().time_since_epoch().count());
  errno = 0;
  file_.reset(platform::OpenStdioFile(temp_path_, "wb"));
  if (!file_) {
    const int err = errno;
    // Nothing was opened, so the empty path keeps Failed from trying to remove a file.
    temp_path_.clear();
    return Failed(platform::ErrnoText(err));
  }
  return {};
}

void Plan::Add(std::string_view action, int phase, std::string_view id, std::string_view type,
               std::string_view value, std::string_view reason) {
  // Counted before the file check, so the totals hold without a plan file and after a failed
  // write.
  ++counts_[{phase, std::string(action)}];
  if (action == kPlanInsert) {
    auto it = inserts_per_type_.find(type);
    if (it == inserts_per_type_.end()) {
      inserts_per_type_.emplace(std::string(type), 1);
    } else {
      ++it->second;
    }
  }
  if (!file_ || write_failed_) return;
  std::string line = "{\"action\":\"";
  line += action;
  line += fmt::format("\",\"phase\":{}", phase);
  json::AppendJsonMember(line, "id", id);
  json::AppendJsonMember(line, "type", type);
  json::AppendJsonMember(line, "value", value);
  json::AppendJsonMember(line, "reason", reason);
  line += "}\n";
  if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size()) write_failed_ = true;
}

std::int64_t Plan::Count(int phase, std::string_view action) const {
  auto it = counts_.find(std::pair<int, std::string>(phase, std::string(action)));
  return it == counts_.end() ? 0 : it->second;
}

Status Plan::Commit() {
  if (!file_) return {};
  if (write_failed_) return Failed("write failed");
  errno = 0;
  // fclose writes out what is still buffered, so a full disk may show only here; release() keeps
  // the unique_ptr from closing the stream twice.
  if (std::fclose(file_.release()) != 0) return Failed(platform::ErrnoText(errno));
  std::error_code error;
  std::filesystem::rename(platform::FsPath(temp_path_), platform::FsPath(path_), error);
  if (error) return Failed(error.message());
  temp_path_.clear();
  return {};
}

}  // namespace zf::sync
