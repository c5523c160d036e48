// Placeholder so that the program links until the Falcon client is built.
#include "crowdstrike/client.h"

namespace zf::crowdstrike {

// Stand-alone definitions of the client's members in which each call ignores its arguments and
// returns the same failure, so NewClient never yields a client.
struct Client::State {};
Result<std::shared_ptr<Client>> Client::NewClient(ClientConfig, ClientDeps) {
  return Fail("Falcon client not available yet");
}
Client::~Client() = default;

}  // namespace zf::crowdstrike

namespace zf::crowdstrike {

// The page callback is never invoked.
Status Client::GetDetailsBatchPaging(std::string_view, std::int64_t, std::string_view,
                                     const PageCallback&) {
  return Fail("Falcon client not available yet");
}
// Callers get a failure, not an empty list.
Result<std::vector<Resource>> Client::GetMatchCount(std::string_view, std::string_view,
                                                    std::string_view) {
  return Fail("Falcon client not available yet");
}
// Leaves the Metric unchanged.
Status Client::DeleteIoc(const std::vector<std::string>&, Metric&, std::string_view) {
  return Fail("Falcon client not available yet");
}

}  // namespace zf::crowdstrike
