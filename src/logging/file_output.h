// A logger output over an open file or standard stream.
//
// Each Write() hands the complete line to the operating system with one write call, without
// buffering. Writes are serialized by the output's own lock, so lines from different threads
// never mix within a line; their order is the order in which the lock was taken.
#pragma once

#include <mutex>

#include "logging/logger.h"
#include "platform/platform.h"

namespace zf::logging {

class FileOutput final : public Output {
 public:
  explicit FileOutput(platform::File file) : file_(std::move(file)) {}

  Status Write(std::string_view line) override;
  // fsync: commits the file to the disk. Terminals and pipes cannot be synced and report an
  // error, which the caller may log and otherwise ignore.
  Status Sync() override;

 private:
  std::mutex mutex_;
  platform::File file_;
};

}  // namespace zf::logging
