#include "sync/feed_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "crowdstrike/json.h"
#include "platform/platform.h"
#include "sync/context.h"
#include "sync/normalise.h"
#include "text/find_byte.h"

namespace zf::sync {

Result<FeedFile> FeedFile::Open(const std::string& path) {
  errno = 0;
  std::FILE* file = platform::OpenStdioFile(path, "rb");
  if (file == nullptr) {
    return Fail(fmt::format("open {}: {}", path, platform::ErrnoText(errno)));
  }
  return FeedFile(file, path);
}

FeedFile::FeedFile(std::FILE* file, std::string path)
    : file_(file), path_(std::move(path)), buffer_(kMaxLineBytes) {}

Result<bool> FeedFile::Fill() {
  if (eof_) return false;
  if (!file_) return Fail(fmt::format("read {}: file already closed", path_));
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  errno = 0;
  const std::size_t n = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_.get());
  end_ += n;
  if (n > 0) return true;
  if (std::ferror(file_.get())) {
    return Fail(fmt::format("read {}: {}", path_, platform::ErrnoText(errno)));
  }
  eof_ = true;
  return false;
}

Result<std::optional<std::string_view>> FeedFile::NextLine() {
  std::size_t scanned = start_;
  while (true) {
    const char* begin = buffer_.data() + start_;
    const char* lf = text::FindByte(buffer_.data() + scanned, end_ - scanned, '\n');
    if (lf != nullptr) {
      const auto length = static_cast<std::size_t>(lf - begin);
      start_ += length + 1;
      std::string_view line(begin, length);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    if (eof_) {
      if (start_ == end_) return std::nullopt;
      std::string_view line(begin, end_ - start_);
      start_ = end_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    // The buffer holds exactly the permitted line length: a line that has not ended within it
    // is too long, even if the file were to end right here.
    if (start_ == 0 && end_ == buffer_.size()) {
      return Fail(fmt::format("{}: line too long (a line and its line end must fit in {} bytes)",
                              path_, kMaxLineBytes));
    }
    scanned = end_;
    const std::size_t shift = start_;
    auto more = Fill();
    if (!more) return std::unexpected(more.error());
    scanned -= shift;
  }
}

std::uintmax_t FeedFile::SizeHint() const {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(platform::FsPath(path_), error);
  return error ? 0 : size;
}

Status FeedFile::Close() {
  if (!file_) return {};
  std::FILE* file = file_.release();
  errno = 0;
  if (std::fclose(file) != 0) {
    return Fail(fmt::format("close {}: {}", path_, platform::ErrnoText(errno)));
  }
  return {};
}

Status LoadFeed(FeedFile& file, crowdstrike::IocStore& store, const config::Settings& settings,
                logging::Logger& log, FeedLineTally* tally, outcome::Refusals* refusals) {
  FeedLineTally counted;
  // Feed lines run to a few hundred bytes: sizing the store for one record per 320 bytes up
  // front spares it the rehashing while it grows, at the cost of some empty buckets.
  constexpr std::uintmax_t kBytesPerRecordHint = 320;
  store.Reserve(store.Len() + static_cast<std::size_t>(file.SizeHint() / kBytesPerRecordHint));
  Status result;
  std::int64_t foreign = 0;
  crowdstrike::IOCModel record;  // every line is read into this one, reusing its buffers
  while (true) {
    auto line = file.NextLine();
    if (!line) {
      result = FailWrap("error scanning file of Zorvik feed processing: %w", line.error());
      break;
    }
    if (!line->has_value()) break;
    ++counted.read;
    if (auto parsed = crowdstrike::ReadJsonReusing(**line, record); !parsed) {
      log.Error(fmt::format("unmarshal:{} ", parsed.error().message()));
      ++counted.invalid;
      if (refusals != nullptr) {
        refusals->Refuse({0, **line, "", outcome::kReasonUnreadableLine,
                          outcome::kCounterInvalidLines, counted.read});
      }
      continue;
    }
    // Whatever the feed says, what the program writes is its own: another source (or none)
    // would create indicators that belong to another integration or to no one.
    if (record.source != kSourceTag) {
      ++foreign;
      record.source.assign(kSourceTag);
    }
    NormaliseRecord(&record, settings, log);
    store.Add(record);
  }
  if (tally != nullptr) *tally = counted;
  if (!result) return result;
  if (foreign > 0) {
    log.Warn(fmt::format("{} feed records named another source or none; they are written with "
                         "the source {}",
                         foreign, kSourceTag),
             {logging::Int("count", foreign)});
  }
  log.Info(fmt::format("read Iocs from import file {}", store.Len()));
  return {};
}

}  // namespace zf::sync
