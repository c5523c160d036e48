// PerformQuery: one GET against a query endpoint, retried over HTTP statuses.
#include "crowdstrike/client_internal.h"
#include "crowdstrike/json.h"

namespace zf::crowdstrike {

// `timeout` limits the connect phase; the request as a whole has its own fixed timeout. `query`
// must already be escaped by the caller, since it is handed on as it is, and an empty one adds no
// parameters.
std::vector<rest::APIOptions> QueryOptions(const std::string& token, std::int64_t timeout,
                                           std::string_view query) {
  std::vector<rest::APIOptions> options{
      rest::SetMethod("GET"),
      rest::SetBearerToken(token),
      rest::SetConnectTimeout(timeout),
      rest::SetRetryOnTimeout(true),
      rest::SetTimeout(60),
      rest::SetContentType("application/json"),
      rest::SetUserAgent(std::string(kUserAgent)),
  };
  if (!query.empty()) options.push_back(rest::SetQueryParams(std::string(query)));
  return options;
}

Status Client::State::PerformQuery(std::string_view endpoint, const std::string& token,
                                   std::int64_t timeout, std::string_view query, IocDetail& page) {
  // 404 is listed here, unlike in the bulk write rules, because its body is read below for the
  // "Resource Not Found" message.
  static const StatusLoopRules kRules{
      .evaluated = {200, 201, 400, 404},
      .transport_error = "error while search an IOC: %w",
      .transport_error_first = true,
      .short_wait_on_408 = false,
      .warn_before_pause = false,
  };
  // Built once before the loop, so every try sends the same token and query.
  const auto options = QueryOptions(token, timeout, query);
  auto outcome =
      RunStatusLoop(deps, kRules, [&] { return deps.rest.RequestApi(endpoint, options); });
  if (!outcome) return Fail(outcome.error());
  // An exhausted loop is no error by itself: the last answer decides.
  if (auto read = ReadPage(outcome->body, page); !read) {
    return FailWrap("error while unmarshalling IOC query : %w", read.error());
  }
  // The body decides, not the status: an answer with status 200 that lists errors still fails.
  if (!page.errors.empty()) {
    const std::string& message = page.errors.front().message;
    // Matched at the end of the message, so any text may precede it. GetMatchCount relies on this
    // kind to turn the failure into an empty list.
    const ErrorKind kind =
        message.ends_with("Resource Not Found") ? ErrorKind::kNotFound : ErrorKind::kGeneric;
    return Fail("query returned error: " + message, kind);
  }
  return {};
}

}  // namespace zf::crowdstrike
