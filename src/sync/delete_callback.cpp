#include "sync/delete_callback.h"

#include <fmt/format.h>

#include <cstdint>

#include "text/lower_case.h"

namespace zf::sync {
namespace {

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Status DeleteOwned(const DeleteDeps& deps, const RevokedEntry* entry,
                   const std::vector<crowdstrike::Resource>& iocs, std::string_view metric_prefix) {
  std::vector<std::string> ids;
  ids.reserve(iocs.size());
  std::int64_t skipped = 0;
  for (const auto& ioc : iocs) {
    if (OwnsRow(ioc, entry)) {
      ids.push_back(ioc.id);
      continue;
    }
    // A row a walk shows again (another revocation's query) is reported and counted once.
    if (!deps.skipped_ids.insert(ioc.id).second) continue;
    ++skipped;
    deps.log.Warn("not deleting an indicator the query returned: not owned or not the one searched",
                  {logging::String("id", ioc.id), logging::String("value", ioc.indicator.value),
                   logging::String("source", ioc.indicator.source)});
  }
  // Only a page that skipped something adds the counter, so reports stay as they were.
  if (skipped > 0) deps.metrics.Add(fmt::format("{}_skipped", metric_prefix), skipped);
  return DeleteIds(deps, ids, metric_prefix);
}

}  // namespace

bool OwnsRow(const crowdstrike::Resource& row, const RevokedEntry* entry) {
  if (row.indicator.source != kSourceTag) return false;
  return entry == nullptr || IsEntrysIndicator(row.indicator.value, row.indicator.type, *entry);
}

bool IsEntrysIndicator(std::string_view value, std::string_view type, const RevokedEntry& entry) {
  return EqualIgnoringAsciiCase(type, entry.type) &&
         text::ToLowerUnicode(value) == text::ToLowerUnicode(entry.value);
}

Status DeleteCallback(const DeleteDeps& deps, const std::vector<crowdstrike::Resource>& iocs,
                      std::string_view metric_prefix) {
  return DeleteOwned(deps, nullptr, iocs, metric_prefix);
}

Status DeleteRevokedCallback(const DeleteDeps& deps, const RevokedEntry& entry,
                             const std::vector<crowdstrike::Resource>& iocs,
                             std::string_view metric_prefix) {
  return DeleteOwned(deps, &entry, iocs, metric_prefix);
}

Status DeleteIds(const DeleteDeps& deps, const std::vector<std::string>& ids,
                 std::string_view metric_prefix) {
  deps.log.Debug(fmt::format("deleting {} indicators on crowdstrike", ids.size()));
  Status deleted = deps.queries.DeleteIoc(ids, deps.metrics, metric_prefix);
  // The walk goes on whatever the page's delete returns; the log keeps what was not deleted.
  if (!deleted) {
    deps.log.Error("error deleting iocs on crowdstrike",
                   {logging::Int("iocs", static_cast<std::int64_t>(ids.size())),
                    logging::ErrorField("error", deleted.error())});
  }
  return deleted;
}

}  // namespace zf::sync
