/*
 * Passes writes and syncs to the file under one mutex, so they never overlap.
 */
#include "logging/file_output.h"

namespace zf::logging {

Status FileOutput::Write(std::string_view line) {
  std::lock_guard lock(mutex_);
  return file_.Write(line);
}

Status FileOutput::Sync() {
  std::lock_guard lock(mutex_);
  return file_.Sync();
}

}  // namespace zf::logging
