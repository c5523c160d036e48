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
      rateGate(
          std::make_shared<crowdstrike::RateGate>(clock_in, settings_in.maxRequestsPerMinute)) {}

crowdstrike::ClientConfig Context::MakeClientConfig() const {
  crowdstrike::ClientConfig config;
  config.ClientID = settings.crowdstrikeClientID;
  config.ClientSecret = settings.crowdstrikeClientSecret;
  config.Cloud = settings.crowdstrikeBaseUrl;
  config.ConnectTimeout = 60;
  config.MemberCID = settings.crowdstrikeMemberCID;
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
