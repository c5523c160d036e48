// The read side: walking the combined indicator query page by page, and device counts.
#include <fmt/format.h>

#include "common/saturating.h"
#include "crowdstrike/client_internal.h"

namespace zf::crowdstrike {

namespace {

std::string BaseQuery(std::string_view query, std::int64_t limit) {
  std::string base;
  if (!query.empty()) {
    base = "filter=";
    AppendQueryEscaped(base, query);
  }
  if (limit >= 0) fmt::format_to(std::back_inserter(base), "&limit={}", limit);
  if (!base.empty() && base.front() == '&') base.erase(0, 1);
  return base;
}

}  // namespace

Status Client::GetDetailsBatchPaging(std::string_view query, std::int64_t limit,
                                     std::string_view metric_prefix, const PageCallback& callback,
                                     PagingOutcome* outcome) {
  State& s = *state_;
  PagingOutcome ignored;
  PagingOutcome& ended = outcome != nullptr ? *outcome : ignored;
  ended.complete = true;
  const std::string url = s.config.cloud + std::string(kIocDetailsBatch);
  const std::string base = BaseQuery(query, limit);

  // One page object for the whole walk: each page is read into the storage of the last.
  IocDetail page;
  if (auto got = s.PerformQuery(url, s.CurrentToken(), s.config.connect_timeout, base, page);
      !got) {
    return got;
  }
  // The callback's own failures are its business; the walk goes on regardless.
  (void)callback(page.resources, metric_prefix);
  if (limit >= page.meta.pagination.total) return {};

  const std::int64_t total = page.meta.pagination.total;
  std::int64_t offset = page.meta.pagination.limit;
  for (;;) {
    s.deps.log.Debug(fmt::format("Paging offset: {} total: {}", offset, total));
    if (offset > total) return {};
    // The cursor comes from the remote side: escaped, it can never add parameters of its own.
    std::string cursor = page.meta.pagination.after;
    std::string next = base + "&after=";
    AppendQueryEscaped(next, cursor);
    if (auto got = s.PerformQuery(url, s.CurrentToken(), s.config.connect_timeout, next, page);
        !got) {
      return got;
    }
    (void)callback(page.resources, metric_prefix);
    if (page.meta.pagination.total == 0) return {};
    if (page.meta.pagination.limit <= 0) {
      // The offset would never move again: stop instead of asking for pages without end.
      s.deps.log.Warn("Paging stopped: page reported no limit",
                      {logging::Int("offset", offset), logging::Int("total", total)});
      ended.complete = false;
      return {};
    }
    offset = SaturatingAdd(offset, page.meta.pagination.limit);
    // A cursor that did not move (or an empty page without one) means the next request would
    // ask for the same page again; a service that keeps answering so, with a large total,
    // would keep the walk going for ever.
    const auto& after = page.meta.pagination.after;
    if (offset <= total && (after == cursor || (after.empty() && page.resources.empty()))) {
      s.deps.log.Warn("Paging stopped: cursor did not move",
                      {logging::Int("offset", offset), logging::Int("total", total)});
      ended.complete = false;
      return {};
    }
  }
}

Result<std::vector<Resource>> Client::GetMatchCount(std::string_view value,
                                                    std::string_view ioc_type) {
  State& s = *state_;
  const std::string url = s.config.cloud + std::string(kIocMatchCount);
  if (value.empty() || ioc_type.empty()) return Fail("value and iocType can not be 0");
  std::string query = "type=";
  AppendQueryEscaped(query, ioc_type);
  query += "&value=";
  AppendQueryEscaped(query, value);
  IocDetail detail;
  if (auto got = s.PerformQuery(url, s.CurrentToken(), s.config.connect_timeout, query, detail);
      !got) {
    // Falcon answers an indicator that no device has seen with "Resource Not Found".
    if (got.error().IsNotFound()) return std::vector<Resource>{};
    return Fail(got.error());
  }
  return std::move(detail.resources);
}

}  // namespace zf::crowdstrike
