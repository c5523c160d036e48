// Counts of the HTTP exchanges a process made, per endpoint ("POST /iocs/entities/indicators/v1":
// the method and the URL's path, without host and query) and per status class ("2xx", "3xx",
// "4xx", "5xx", or "failed" for an attempt that got no answer). Every attempt counts, repeats
// included. Status 429 is also counted on its own.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zf::rest {

class RequestTally {
 public:
  using Key = std::pair<std::string, std::string>;  // endpoint, status class

  // `status` 0 (or below) means the attempt got no answer.
  void Count(std::string_view method, std::string_view url, int status);

  std::map<Key, std::int64_t> Counts() const;
  std::int64_t TooManyRequests() const;

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::int64_t> counts_;
  std::int64_t too_many_requests_ = 0;
};

// "POST /path" from a method and a full URL.
std::string EndpointName(std::string_view method, std::string_view url);

// "2xx" ... "5xx", "failed" for 0 or below, "other" for the rest.
std::string_view StatusClass(int status);

}  // namespace zf::rest
