// DeleteIoc: the bulk delete of tenant indicators by id.
#include "crowdstrike/client_internal.h"
#include "crowdstrike/json.h"

namespace zf::crowdstrike {

namespace {

// A request-layer error is looked at only when the status says nothing the loop acts on: an
// answer whose body could not be read still counts by its status.
const StatusLoopRules kDeleteRules{
    .evaluated = {200, 201, 400},
    .transport_error = "error while delete IOC's: %w",
    .transport_error_first = false,
    .short_wait_on_408 = false,
    .warn_before_pause = false,
};

// "ids=a&ids=b&ids=c". Ids come from the remote side; escaped, they can never add parameters.
std::string IdsQuery(const std::vector<std::string>& ids) {
  std::string query;
  for (const auto& id : ids) {
    query += query.empty() ? "ids=" : "&ids=";
    AppendQueryEscaped(query, id);
  }
  return query;
}

}  // namespace

Status Client::DeleteIoc(const std::vector<std::string>& ioc_id, Metric& metric,
                         std::string_view metric_prefix) {
  if (ioc_id.empty()) return {};
  std::int64_t errors = 0;
  std::int64_t success = 0;
  State& s = *state_;
  // Every way out below, a failed request included, still adds the two counters.
  const Status result = [&]() -> Status {
    const std::string url = s.config.cloud + std::string(kIocDelete);
    const std::string query = IdsQuery(ioc_id);
    auto outcome = RunStatusLoop(s.deps, kDeleteRules, [&] {
      return s.deps.rest.RequestApi(url, DeleteOptions(s.config, s.CurrentToken(), query));
    });
    if (!outcome) return Fail(outcome.error());
    // Also after 20 fruitless tries the last answer decides.
    IndicateUDeleteResponse response;
    if (auto read = ReadJson(outcome->body, response); !read) {
      return FailWrap("error while unmarshalling IOC delete response : %w", read.error());
    }
    if (!response.errors.empty()) {
      errors = static_cast<std::int64_t>(response.errors.size());
      return Fail("query returned error: " + response.errors.front().message);
    }
    success = static_cast<std::int64_t>(response.resources.size());
    return {};
  }();
  const std::string prefix(metric_prefix);
  metric.Add(prefix + "_errors", errors);
  metric.Add(prefix + "_success", success);
  return result;
}

}  // namespace zf::crowdstrike
