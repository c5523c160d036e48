#include "zorvik/download.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace zf::zorvik {
namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

// What went wrong so far in pullData; request and copy failures leave the file as it is.
enum class DownloadFailure { kNone, kRequest, kCopy, kOther };

// The feed file being written.
class FeedFileOutput {
 public:
  static Result<FeedFileOutput> Create(const std::string& filename) {
    auto file = platform::File::CreateTruncated(filename, platform::kFeedFileMode);
    if (!file) return std::unexpected(file.error());
    return FeedFileOutput(std::move(*file));
  }

  Status Write(const char* data, std::size_t size) { return file_.Write({data, size}); }
  Status Close() { return file_.Close(); }

 private:
  explicit FeedFileOutput(platform::File file) : file_(std::move(file)) {}
  platform::File file_;
};

// The clean-up of pullData on every way out once the file exists. After a failed request or
// copy the file is left as it is (the run ends right afterwards and the partial file may help
// to find out what happened); otherwise it is closed, and deleted when it turned out empty.
// Failures here are not reported.
void closePullData(DownloadFailure errExt, FeedFileOutput& tmpFile, const bool& fileNeedsRemoval,
                   const std::string& filename) {
  if (errExt == DownloadFailure::kRequest || errExt == DownloadFailure::kCopy) return;
  if (!tmpFile.Close()) return;
  if (fileNeedsRemoval) std::remove(filename.c_str());
}

// Copies the whole stream into the file; the number of bytes copied.
Result<std::size_t> Copy(rest::BodyStream& body, FeedFileOutput& file) {
  auto buffer = std::make_unique<std::array<char, kCopyChunk>>();
  std::size_t copied = 0;
  while (true) {
    auto n = body.Read(buffer->data(), buffer->size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return copied;
    if (auto written = file.Write(buffer->data(), *n); !written) {
      return std::unexpected(written.error());
    }
    copied += *n;
  }
}

Status Download(const config::Settings& settings, rest::RestClient& rest, FeedFileOutput& file,
                DownloadFailure& failure, bool& fileNeedsRemoval) {
  auto response = rest.GetBody(
      DownloadUrl(settings.zorvikBaseUrl),
      {rest::SetMethod("GET"), rest::SetApiKey(settings.zorvikApiKey),
       rest::SetUserAgent(std::string(kUserAgent)),
       rest::SetTimeout(settings.zorvikConnectionTimeout), rest::SetRetryOnTimeout(true)});
  if (response.err) {
    failure = DownloadFailure::kRequest;
    if (response.body) response.body->Close();
    return FailWrap("downloading Zorvik feed: %w", *response.err);
  }
  if (!response.body) {
    failure = DownloadFailure::kRequest;
    return FailWrap("downloading Zorvik feed: %w", Error("no response body"));
  }
  // The stream is closed on every way out from here, before the file's clean-up.
  struct StreamCloser {
    rest::BodyStream& body;
    ~StreamCloser() { body.Close(); }
  } closer{*response.body};

  if (response.status != 200) {
    failure = DownloadFailure::kOther;
    return Fail(fmt::format("got Zorvik status code {}!=200", response.status));
  }
  auto copied = Copy(*response.body, file);
  if (!copied) {
    failure = DownloadFailure::kCopy;
    return FailWrap("dumping Zorvik feed: %w", copied.error());
  }
  if (*copied == 0) {
    fileNeedsRemoval = true;
    failure = DownloadFailure::kOther;
    return Fail("empty Zorvik file");
  }
  return {};
}

}  // namespace

std::string DownloadUrl(std::string_view baseUrl) {
  return fmt::format("{}/feeds/download/full?targetFormat=CSFALCONAPI", baseUrl);
}

bool IsPlainFileName(std::string_view name) {
  if (name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

Result<std::string> getFileName(const config::Settings& settings, rest::RestClient& rest) {
  auto response =
      rest.RequestHeader(DownloadUrl(settings.zorvikBaseUrl),
                         {rest::SetMethod("HEAD"), rest::SetUserAgent(std::string(kUserAgent)),
                          rest::SetApiKey(settings.zorvikApiKey)});
  if (response.err) return FailWrap("error connecting Zorvik: %w", *response.err);
  if (response.status != 200) {
    return Fail(
        fmt::format("error connecting Zorvik; got unexpected status code {}", response.status));
  }
  auto uri = response.headers.find("X-File-Uri");
  if (uri == response.headers.end()) return Fail("file uri by Zorvik missing");
  // The identifier names a local file: it must not reach outside the working directory.
  if (!IsPlainFileName(uri->second)) return Fail("file uri by Zorvik is not a plain file name");
  return uri->second;
}

Status pullData(const config::Settings& settings, rest::RestClient& rest,
                const std::string& filename) {
  auto file = FeedFileOutput::Create(filename);
  if (!file) return FailWrap("creating zorvik file: %w", file.error());
  bool fileNeedsRemoval = false;
  DownloadFailure failure = DownloadFailure::kNone;
  Status result = Download(settings, rest, *file, failure, fileNeedsRemoval);
  closePullData(failure, *file, fileNeedsRemoval, filename);
  return result;
}

}  // namespace zf::zorvik
