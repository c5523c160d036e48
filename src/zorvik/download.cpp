/*
 * Asks the feed service for the name of its feed and downloads the feed to disk. GetFileName sends
 * a HEAD request and returns the X-File-Uri header if IsSafeDownloadId accepts it; PullData
 * fetches the same URL with GET. The body is streamed into a temporary file, which replaces the
 * target only after a complete, non-empty download. Failures come back as errors that name the
 * step.
 */
#include "zorvik/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace zf::zorvik {
namespace {

// 65,536 bytes: a feed of 150,000 bytes needs at least three reads with data, then one that
// returns 0.
constexpr std::size_t kCopyChunk = 64 * 1024;

// Copies the whole stream into the file; the number of bytes copied.
Result<std::size_t> Copy(rest::BodyStream& body, platform::File& file) {
  // On the heap, to keep 64 KiB off the thread's stack.
  auto buffer = std::make_unique<std::array<char, kCopyChunk>>();
  std::size_t copied = 0;
  while (true) {
    auto n = body.Read(buffer->data(), buffer->size());
    if (!n) return std::unexpected(n.error());
    // A read of zero bytes is the end of the stream. A body that is empty from the start returns 0
    // here, which Download turns into an error.
    if (*n == 0) return copied;
    if (auto written = file.Write(std::string_view(buffer->data(), *n)); !written) {
      return std::unexpected(written.error());
    }
    copied += *n;
  }
}

Status Download(const config::Settings& settings, rest::RestClient& rest, platform::File& file) {
  auto response = rest.GetBody(
      DownloadUrl(settings.zorvik_base_url),
      {rest::SetMethod("GET"), rest::SetApiKey(settings.zorvik_api_key),
       rest::SetUserAgent(std::string(kUserAgent)),
       rest::SetTimeout(settings.zorvik_connection_timeout), rest::SetRetryOnTimeout(true),
       // The feed may be hundreds of megabytes; it goes to disk, not into memory.
       rest::SetMaxBodySize(0), rest::SetStallLimit(kStallBytesPerSecond, kStallTime)});
  // A failed response may still carry a body. The closer below does not exist yet, so the body is
  // closed by hand.
  if (response.err) {
    if (response.body) response.body->Close();
    return FailWrap("downloading Zorvik feed: %w", *response.err);
  }
  if (!response.body) return FailWrap("downloading Zorvik feed: %w", Error("no response body"));
  // The stream is closed on every way out from here, before the file's clean-up.
  struct StreamCloser {
    rest::BodyStream& body;
    ~StreamCloser() { body.Close(); }
  } closer{*response.body};

  // Checked before the copy, so the text of an error page is not written to the file.
  if (response.status != 200) {
    return Fail(fmt::format("got Zorvik status code {}!=200", response.status));
  }
  auto copied = Copy(*response.body, file);
  if (!copied) return FailWrap("dumping Zorvik feed: %w", copied.error());
  if (*copied == 0) return Fail("empty Zorvik file");
  // Closing can still report a failed write, so its result counts as well; it also leaves the file
  // closed before PullData moves it.
  if (auto closed = file.Close(); !closed)
    return FailWrap("dumping Zorvik feed: %w", closed.error());
  return {};
}

}  // namespace

// Shared by the HEAD and the GET request, so both address the same download. The base is joined as
// it stands: a trailing slash in it would be doubled.
std::string DownloadUrl(std::string_view base_url) {
  return fmt::format("{}/feeds/download/full?targetFormat=CSFALCONAPI", base_url);
}

// Checks nothing itself, so `id` should have passed IsSafeDownloadId.
std::string FeedFileName(std::string_view id) {
  return std::string(kFeedFilePrefix) + std::string(id);
}

// The allowed characters include no slash, backslash or colon, so `a/b` fails and an id cannot
// lead into another directory. `.` and `..` would pass the character test and are therefore
// refused by name.
bool IsSafeDownloadId(std::string_view id) {
  if (id.empty() || id.size() > kMaxDownloadIdLength || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

Result<std::string> GetFileName(const config::Settings& settings, rest::RestClient& rest) {
  auto response =
      rest.RequestHeader(DownloadUrl(settings.zorvik_base_url),
                         {rest::SetMethod("HEAD"), rest::SetUserAgent(std::string(kUserAgent)),
                          rest::SetApiKey(settings.zorvik_api_key)});
  if (response.err) return FailWrap("error connecting Zorvik: %w", *response.err);
  if (response.status != 200) {
    return Fail(
        fmt::format("error connecting Zorvik; got unexpected status code {}", response.status));
  }
  auto uri = response.headers.find("X-File-Uri");
  if (uri == response.headers.end()) return Fail("file uri by Zorvik missing");
  // The identifier is the server's text: only a short plain name is accepted.
  if (!IsSafeDownloadId(uri->second)) return Fail("file uri by Zorvik is not a plain file name");
  return uri->second;
}

Status PullData(const config::Settings& settings, rest::RestClient& rest,
                const std::string& filename) {
  // Created beside the target so that the later replacement stays within one directory.
  auto file = platform::File::CreateTempBeside(filename);
  if (!file) return FailWrap("creating zorvik file: %w", file.error());
  // Kept because the replacement and the removal both happen after the file is closed.
  const std::string temporary = file->name();
  Status result = Download(settings, rest, *file);
  if (result) {
    // A failed move turns `result` into an error, so the clean-up below covers this case too.
    if (auto moved = platform::ReplaceFile(temporary, filename); !moved) {
      result = FailWrap("saving zorvik file: %w", moved.error());
    }
  }
  if (!result) {
    // Nothing partial stays behind; a complete feed of an earlier run keeps its place.
    (void)file->Close();
    (void)platform::RemoveFile(temporary);
  }
  return result;
}

}  // namespace zf::zorvik
