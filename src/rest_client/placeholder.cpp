// Placeholder so that the program links until the HTTP transport is built.
#include "rest_client/rest_client.h"

namespace zf::rest {

struct RestClient::Impl {};
void GlobalInit() {}
RestClient::RestClient(Clock&, std::FILE*) {}
RestClient::~RestClient() = default;
BodyResponse RestClient::RequestApi(std::string_view, const std::vector<APIOptions>&) {
  return {{}, -1, Error("HTTP transport not available yet")};
}
HeaderResponse RestClient::RequestHeader(std::string_view, const std::vector<APIOptions>&) {
  return {{}, -1, Error("HTTP transport not available yet")};
}
StreamResponse RestClient::GetBody(std::string_view, const std::vector<APIOptions>&) {
  return {nullptr, -1, Error("HTTP transport not available yet")};
}

}  // namespace zf::rest
