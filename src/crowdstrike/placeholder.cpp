// Placeholder so that the program links until the Falcon client is built.
#include "crowdstrike/client.h"

namespace zf::crowdstrike {

struct Client::State {};
Result<std::shared_ptr<Client>> Client::NewClient(ClientConfig, ClientDeps) {
  return Fail("Falcon client not available yet");
}
Client::~Client() = default;

}  // namespace zf::crowdstrike
