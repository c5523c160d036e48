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
                               std::string_view metricPrefix,
                               const crowdstrike::PageCallback& callback,
                               crowdstrike::PagingOutcome* outcome) override {
    return client_->GetDetailsBatchPaging(query, limit, metricPrefix, callback, outcome);
  }
  Result<std::vector<crowdstrike::Resource>> GetMatchCount(std::string_view value,
                                                           std::string_view iocType) override {
    return client_->GetMatchCount(value, iocType);
  }
  Status DeleteIoc(const std::vector<std::string>& iocID, crowdstrike::Metric& metric,
                   std::string_view metricPrefix) override {
    return client_->DeleteIoc(iocID, metric, metricPrefix);
  }

 private:
  std::shared_ptr<crowdstrike::Client> client_;
};

class ClientWriter final : public IocWriter {
 public:
  explicit ClientWriter(std::shared_ptr<crowdstrike::Client> client) : client_(std::move(client)) {}
  Status AddIoc(const crowdstrike::IocCreateRequest& body, bool ignoreDuplicates,
                crowdstrike::Metric& metric, std::string_view metricPrefix,
                crowdstrike::ExceededTypes& exceededIOCTypes) override {
    return client_->AddIoc(body, ignoreDuplicates, metric, metricPrefix, exceededIOCTypes);
  }
  Status UpdateIoc(const crowdstrike::IocCreateRequest& body, crowdstrike::Metric& metric,
                   std::string_view metricPrefix,
                   crowdstrike::ExceededTypes& exceededIOCTypes) override {
    return client_->UpdateIoc(body, metric, metricPrefix, exceededIOCTypes);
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
