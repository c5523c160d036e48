#include "sync/falcon_clients.h"

#include <utility>

#include "sync/context.h"

namespace zf::sync {
namespace {

class ClientQueries final : public IocQueries {
 public:
  explicit ClientQueries(std::shared_ptr<crowdstrike::Client> client)
      : client_(std::move(client)) {}
  Status GetDetailsBatchPaging(std::string_view query, std::int64_t limit,
                               std::string_view metric_prefix,
                               const crowdstrike::PageCallback& callback,
                               crowdstrike::PagingOutcome* outcome) override {
    return client_->GetDetailsBatchPaging(query, limit, metric_prefix, callback, outcome);
  }
  Result<std::vector<crowdstrike::Resource>> GetMatchCount(std::string_view value,
                                                           std::string_view ioc_type) override {
    return client_->GetMatchCount(value, ioc_type);
  }
  Status DeleteIoc(const std::vector<std::string>& ioc_id, crowdstrike::Metric& metric,
                   std::string_view metric_prefix) override {
    return client_->DeleteIoc(ioc_id, metric, metric_prefix);
  }

 private:
  std::shared_ptr<crowdstrike::Client> client_;
};

class ClientWriter final : public IocWriter {
 public:
  explicit ClientWriter(std::shared_ptr<crowdstrike::Client> client) : client_(std::move(client)) {}
  Status AddIoc(const crowdstrike::IocCreateRequest& body, bool ignore_duplicates,
                crowdstrike::Metric& metric, std::string_view metric_prefix,
                crowdstrike::ExceededTypes& exceeded_ioc_types) override {
    return client_->AddIoc(body, ignore_duplicates, metric, metric_prefix, exceeded_ioc_types);
  }
  Status UpdateIoc(const crowdstrike::IocCreateRequest& body, crowdstrike::Metric& metric,
                   std::string_view metric_prefix,
                   crowdstrike::ExceededTypes& exceeded_ioc_types) override {
    return client_->UpdateIoc(body, metric, metric_prefix, exceeded_ioc_types);
  }

 private:
  std::shared_ptr<crowdstrike::Client> client_;
};

}  // namespace

ClientFactories FalconClients(Context& ctx) {
  return {
      .new_queries = [&ctx]() -> Result<std::shared_ptr<IocQueries>> {
        auto client = ctx.NewClient();
        if (!client) return std::unexpected(client.error());
        return std::make_shared<ClientQueries>(std::move(*client));
      },
      .new_writer = [&ctx]() -> Result<std::shared_ptr<IocWriter>> {
        auto client = ctx.NewClient();
        if (!client) return std::unexpected(client.error());
        return std::make_shared<ClientWriter>(std::move(*client));
      },
  };
}

}  // namespace zf::sync
