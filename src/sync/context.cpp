#include "sync/context.h"

namespace zf::sync {

Context::Context(const config::Settings& settings_in, logging::Logger& log_in, Clock& clock_in,
                 rest::RestClient& rest_in)
    : settings(settings_in),
      log(log_in),
      clock(clock_in),
      rest(rest_in),
      record(clock_in.Now()),
      refusals(clock_in),
      rate_gate(
          std::make_shared<crowdstrike::RateGate>(clock_in, settings_in.max_requests_per_minute)) {}

crowdstrike::ClientConfig Context::MakeClientConfig() const {
  crowdstrike::ClientConfig config;
  config.client_id = settings.crowdstrike_client_id;
  config.client_secret = settings.crowdstrike_client_secret;
  config.cloud = settings.crowdstrike_base_url;
  config.connect_timeout = 60;
  config.member_cid = settings.crowdstrike_member_cid;
  return config;
}

Result<std::shared_ptr<crowdstrike::Client>> Context::NewClient() {
  auto client = crowdstrike::Client::NewClient(MakeClientConfig(), ClientDeps());
  if (client) {
    std::lock_guard lock(clients_mutex_);
    clients_.push_back(*client);
  }
  return client;
}

}  // namespace zf::sync
