#include "crowdstrike/client.h"

#include "crowdstrike/client_internal.h"

namespace zf::crowdstrike {

Result<std::shared_ptr<Client>> Client::NewClient(ClientConfig config, ClientDeps deps) {
  auto state = std::make_shared<State>(std::move(config), deps);
  if (auto status = state->Authenticate(); !status) {
    return FailWrap("could not authenticate: %w", status.error());
  }
  // The first token is also kept in the configuration; it is written before the renewal
  // thread exists, so readers of config() never race with it.
  state->config.token = state->CurrentToken();
  State* raw = state.get();
  state->renewal = std::jthread([raw](std::stop_token stop) { raw->AuthUpdate(stop); });
  return std::shared_ptr<Client>(new Client(std::move(state)));
}

Client::Client(std::shared_ptr<State> state) : state_(std::move(state)) {}

Client::~Client() {
  // The renewal thread uses the state and the dependencies; it must be gone before either.
  if (state_ && state_->renewal.joinable()) {
    state_->renewal.request_stop();
    state_->renewal.join();
  }
}

std::string Client::Token() const { return state_->CurrentToken(); }

const ClientConfig& Client::config() const { return state_->config; }

void Client::State::AuthUpdate(std::stop_token stop) {
  while (deps.clock.WaitFor(kTokenRenewalPeriod, stop)) {
    if (auto status = Authenticate(); !status) {
      deps.log.Error("Failed to refresh auth token",
                     {logging::ErrorField("error", status.error())});
    }
  }
}

}  // namespace zf::crowdstrike
