// Buffered output to a file or standard output that remembers whether any write failed, so a
// full disk is reported once at the end instead of checked on every line. One owner thread.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zorvik_sim {

class OutputFile {
 public:
  // "-" means standard output. Check ok() afterwards.
  explicit OutputFile(const std::string& path)
      : file_(path == "-" ? stdout : std::fopen(path.c_str(), "wb")), owned_(path != "-") {
    ok_ = file_ != nullptr;
    buffer_.reserve(kFlushAt + 128 * 1024);
  }
  ~OutputFile() { Close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The buffer lines are built in; call Commit() after appending.
  std::string& buffer() { return buffer_; }
  void Commit() {
    if (buffer_.size() >= kFlushAt) Flush();
  }

  // Writes everything out and closes the file; false if any write failed.
  bool Close() {
    if (file_ == nullptr) return ok_;
    Flush();
    if (std::fflush(file_) != 0) ok_ = false;
    if (owned_ && std::fclose(file_) != 0) ok_ = false;
    file_ = nullptr;
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;

  void Flush() {
    if (ok_ && !buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      ok_ = false;
    }
    buffer_.clear();
  }

  std::FILE* file_;
  bool owned_;
  bool ok_;
  std::string buffer_;
};

}  // namespace zorvik_sim
