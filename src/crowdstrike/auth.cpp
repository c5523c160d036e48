// Token requests: the OAuth2 client-credentials grant against kAuthEndpoint.
#include <fmt/format.h>
#include <simdjson.h>

#include "crowdstrike/client_internal.h"
#include "json/reader.h"

namespace zf::crowdstrike {

// The largest token answer read: a real one is a few hundred bytes.
constexpr std::int64_t kMaxTokenAnswerSize = 1 << 20;

// Only the values are escaped; the field names and separators are fixed text. Without that, a
// secret such as "a&b=c" would split into two form fields; it goes out as a%26b%3Dc.
std::string TokenRequestForm(const ClientConfig& config) {
  std::string form = "client_id=";
  AppendQueryEscaped(form, config.client_id);
  form += "&client_secret=";
  AppendQueryEscaped(form, config.client_secret);
  form += "&grant_type=client_credentials";
  // An empty member_cid leaves the field out altogether rather than sending it with no value.
  if (!config.member_cid.empty()) {
    form += "&member_cid=";
    AppendQueryEscaped(form, config.member_cid);
  }
  return form;
}

std::vector<rest::APIOptions> AuthOptions(const ClientConfig& config, std::string form) {
  return {
      rest::SetMethod("POST"),
      rest::SetPostPayload(rest::BytesPayload(std::move(form))),
      rest::SetTimeout(60),
      rest::SetUserAgent(std::string(kUserAgent)),
      rest::SetRetryOnTimeout(true),
      rest::SetConnectTimeout(config.connect_timeout),
      rest::SetContentType("application/x-www-form-urlencoded"),
      rest::SetMaxBodySize(kMaxTokenAnswerSize),
  };
}

Result<std::string> ParseTokenAnswer(std::string_view body) {
  // The parser owns the parsed document, so root, object and token are valid only while it lives.
  // The body is copied into a padded_string because simdjson may read past the end of its input.
  simdjson::dom::parser parser;
  simdjson::padded_string padded(body);
  simdjson::dom::element root;
  if (auto code = parser.parse(padded).get(root); code != simdjson::SUCCESS) {
    return FailWrap("error while unmarshalling Token: %w", Error(simdjson::error_message(code)));
  }
  // Tested before the object check, which would otherwise report null as an unmarshalling error.
  if (root.is_null()) return Fail("token not found in Token response");
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) {
    return FailWrap("error while unmarshalling Token: %w",
                    Error(fmt::format("cannot unmarshal {} into an object", json::KindName(root))));
  }
  // Like a decoded map, a repeated member is taken from its last occurrence.
  std::optional<simdjson::dom::element> token;
  for (auto field : object) {
    if (field.key == "access_token") token = field.value;
  }
  std::string_view text;
  // A last access_token that is not a string fails here, even if an earlier one was a string.
  if (!token || token->get(text) != simdjson::SUCCESS) {
    return Fail("token not found in Token response");
  }
  // Copied, since text points into the parser's memory, which ends with this call.
  return std::string(text);
}

// Makes one request outside the status loop, so a 429 or 500 is returned at once: NewClient then
// fails, while AuthUpdate logs it and tries again after the next period.
Status Client::State::Authenticate() {
  std::string url = config.cloud + std::string(kAuthEndpoint);
  if (deps.rate != nullptr) {
    std::uint64_t waited_out = 0;
    deps.rate->BeforeRequest(waited_out);
  }
  auto response = deps.rest.RequestApi(url, AuthOptions(config, TokenRequestForm(config)));
  if (response.err) return FailWrap("error while requesting Token: %w", *response.err);
  if (response.status != 200 && response.status != 201) {
    return Fail(fmt::format("unexpected response code while request Token: {}", response.status));
  }
  auto parsed = ParseTokenAnswer(response.body);
  if (!parsed) return Fail(parsed.error());
  // Locked only now, so CurrentToken never waits on the network and a failure above leaves the old
  // token in place.
  std::lock_guard lock(token_mutex);
  token = std::move(*parsed);
  return {};
}

}  // namespace zf::crowdstrike
