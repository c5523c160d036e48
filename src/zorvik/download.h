// Locating and downloading the customer's current feed from the Zorvik API: a HEAD request
// names the feed file (header X-File-Uri), a GET request streams it into a local file of that
// name in the working directory. The body goes straight to disk, never whole into memory.
//
// Both operations run on the calling thread, log nothing and return their failures.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "config/settings.h"
#include "rest_client/rest_client.h"

namespace zf::zorvik {

inline constexpr std::string_view kUserAgent = "zorvik-curatedfeed/1.0";

// "<baseUrl>/feeds/download/full?targetFormat=CSFALCONAPI".
std::string DownloadUrl(std::string_view baseUrl);

// True for a name that stays in the working directory: no "/", "\" or ":", and neither "." nor
// "..". The empty name passes (creating the file then fails).
bool IsPlainFileName(std::string_view name);

// The download identifier from the X-File-Uri header of a HEAD request. Errors:
//   "error connecting Zorvik: %w"                                   the request failed
//   "error connecting Zorvik; got unexpected status code <n>"        status other than 200
//   "file uri by Zorvik missing"                                     no X-File-Uri header
//   "file uri by Zorvik is not a plain file name"                    see IsPlainFileName
Result<std::string> getFileName(const config::Settings& settings, rest::RestClient& rest);

// Downloads the feed into `filename` (created, or emptied when it exists). Errors, and what is
// left on disk:
//   "creating zorvik file: %w"           no file
//   "downloading Zorvik feed: %w"        the request failed; the empty file stays
//   "got Zorvik status code <n>!=200"    the empty file stays
//   "dumping Zorvik feed: %w"            the copy failed; the bytes copied so far stay
//   "empty Zorvik file"                  the file is deleted
// On success the file holds the feed.
Status pullData(const config::Settings& settings, rest::RestClient& rest,
                const std::string& filename);

}  // namespace zf::zorvik
