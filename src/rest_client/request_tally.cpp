/*
 * Sums up HTTP exchanges in one map under a mutex: Count turns method, URL and status into a key,
 * and the two getters read under the same lock, Counts handing out a copy.
 */
#include "rest_client/request_tally.h"

namespace zf::rest {

std::string EndpointName(std::string_view method, std::string_view url) {
  std::string_view path = url;
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    const auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  std::string name(method.empty() ? std::string_view("GET") : method);
  name += ' ';
  name += path;
  return name;
}

std::string_view StatusClass(int status) {
  if (status <= 0) return "failed";
  switch (status / 100) {
    case 1:
      return "1xx";
    case 2:
      return "2xx";
    case 3:
      return "3xx";
    case 4:
      return "4xx";
    case 5:
      return "5xx";
    default:
      return "other";
  }
}

void RequestTally::Count(std::string_view method, std::string_view url, int status) {
  // Built before the lock is taken, so the lock covers only the updates of map and counter.
  Key key{EndpointName(method, url), std::string(StatusClass(status))};
  std::lock_guard lock(mutex_);
  ++counts_[std::move(key)];
  if (status == 429) ++too_many_requests_;
}

std::map<RequestTally::Key, std::int64_t> RequestTally::Counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::int64_t RequestTally::TooManyRequests() const {
  std::lock_guard lock(mutex_);
  return too_many_requests_;
}

}  // namespace zf::rest
