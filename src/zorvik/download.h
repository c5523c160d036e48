// Locating and downloading the customer's current feed from the Zorvik API: a HEAD request
// names the feed (header X-File-Uri, the download identifier), a GET request streams it into a
// local file in the working directory. The body goes straight to disk, never whole into memory.
//
// The identifier comes from the server and is never trusted as a path: it must be a short
// plain name (IsSafeDownloadId), and the local file is named FeedFileName(identifier), which
// no other file of the program can carry. The file is written under a temporary name (new,
// owner-only, never through a link) and moved over the final name only when complete.
//
// Both operations run on the calling thread, log nothing and return their failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/settings.h"
#include "rest_client/rest_client.h"

namespace zf::zorvik {

inline constexpr std::string_view kUserAgent = "zorvik-curatedfeed/1.0";

// "<baseUrl>/feeds/download/full?targetFormat=CSFALCONAPI".
std::string DownloadUrl(std::string_view base_url);

// The local feed file of a download identifier: a fixed prefix and the identifier.
inline constexpr std::string_view kFeedFilePrefix = "zorvik-feed-";
inline constexpr std::size_t kMaxDownloadIdLength = 128;
std::string FeedFileName(std::string_view id);

// True for an identifier of 1 to kMaxDownloadIdLength characters, each an ASCII letter, digit,
// ".", "_" or "-", that is neither "." nor "..".
bool IsSafeDownloadId(std::string_view id);

// The feed download stops when fewer than this many bytes per second arrive for kStallTime.
inline constexpr std::int64_t kStallBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kStallTime{60};

// The download identifier from the X-File-Uri header of a HEAD request. Errors:
//   "error connecting Zorvik: %w"                                   the request failed
//   "error connecting Zorvik; got unexpected status code <n>"        status other than 200
//   "file uri by Zorvik missing"                                     no X-File-Uri header
//   "file uri by Zorvik is not a plain file name"                    see IsSafeDownloadId
Result<std::string> GetFileName(const config::Settings& settings, rest::RestClient& rest);

// Downloads the feed into `filename`, through a temporary file beside it that replaces
// `filename` (a file or a link of that name left by an earlier run) only when the feed is
// complete. The download has no overall time limit when zorvik.connectionTimeout is 0 but
// stops when it stalls (kStallBytesPerSecond for kStallTime). Errors:
//   "creating zorvik file: %w"           the temporary file cannot be created
//   "downloading Zorvik feed: %w"        the request failed
//   "got Zorvik status code <n>!=200"
//   "dumping Zorvik feed: %w"            the copy failed (or stalled)
//   "empty Zorvik file"
//   "saving zorvik file: %w"             the complete file cannot be moved into place
// After any failure the temporary file is deleted and `filename` is as it was before; on
// success `filename` holds the feed.
Status PullData(const config::Settings& settings, rest::RestClient& rest,
                const std::string& filename);

}  // namespace zf::zorvik
