// A scripted tenant for the query side of the run and the modes: fake IocQueries clients that
// answer pages, deletes and device counts from the script and write down every call in order.
// Thread-safe, so that statistics workers can each ask their own fake client.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sync/falcon_clients.h"

namespace zf::testing {

// A tenant row.
inline crowdstrike::Resource Row(std::string id, std::string type, std::string value,
                                 std::string source = "Zorvik_CSFALCONAPIV1") {
  crowdstrike::Resource row;
  row.id = std::move(id);
  row.indicator.type = std::move(type);
  row.indicator.value = std::move(value);
  row.indicator.source = std::move(source);
  return row;
}

class FakeTenant {
 public:
  using Page = std::vector<crowdstrike::Resource>;

  // The pages a query (by its filter text) answers with, in order; unknown queries: none.
  std::map<std::string, std::vector<Page>> pages;
  // Queries that fail with this text once their pages are handed out.
  std::map<std::string, std::string> paging_failures;
  // Queries whose walk ends without reaching the end of the listing.
  std::set<std::string> incomplete_walks;
  // Device counts by indicator value; values without one match nothing.
  std::map<std::string, std::int64_t> devices;
  // Values whose device count query fails.
  std::set<std::string> match_failures;
  // A delete call naming any of these ids fails as a whole.
  std::set<std::string> undeletable;
  // The clients (numbered from 1 in the order they are made) that cannot authenticate.
  std::set<int> refused_clients;

  // Makes fake clients of this tenant; the tenant must outlive them.
  sync::QueriesFactory Factory() {
    return [this]() -> Result<std::shared_ptr<sync::IocQueries>> {
      {
        std::lock_guard lock(mutex_);
        ++clients_;
        if (refused_clients.contains(clients_)) {
          calls_.push_back("client refused");
          return Fail("could not authenticate: bad credentials");
        }
      }
      return std::make_shared<Client>(*this);
    };
  }

  // Every call so far, in order: "page <prefix> <limit> <query>", "delete <prefix> <id,...>",
  // "match <type> <value>", "client refused".
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int ClientsMade() const {
    std::lock_guard lock(mutex_);
    return clients_;
  }

 private:
  class Client final : public sync::IocQueries {
   public:
    explicit Client(FakeTenant& tenant) : tenant_(tenant) {}
    Status GetDetailsBatchPaging(std::string_view query, std::int64_t limit,
                                 std::string_view metric_prefix,
                                 const crowdstrike::PageCallback& callback,
                                 crowdstrike::PagingOutcome* outcome) override {
      const std::string key(query);
      std::vector<Page> pages;
      {
        std::lock_guard lock(tenant_.mutex_);
        tenant_.calls_.push_back(fmt::format("page {} {} {}", metric_prefix, limit, query));
        if (auto it = tenant_.pages.find(key); it != tenant_.pages.end()) pages = it->second;
      }
      for (const auto& page : pages) (void)callback(page, metric_prefix);
      if (auto it = tenant_.paging_failures.find(key); it != tenant_.paging_failures.end()) {
        return Fail(it->second);
      }
      if (outcome != nullptr) outcome->complete = !tenant_.incomplete_walks.contains(key);
      return {};
    }
    Result<std::vector<crowdstrike::Resource>> GetMatchCount(std::string_view value,
                                                             std::string_view ioc_type) override {
      std::lock_guard lock(tenant_.mutex_);
      tenant_.calls_.push_back(fmt::format("match {} {}", ioc_type, value));
      const std::string key(value);
      if (tenant_.match_failures.contains(key)) return std::unexpected(Error("query failed"));
      std::vector<crowdstrike::Resource> rows;
      if (auto it = tenant_.devices.find(key); it != tenant_.devices.end()) {
        rows.push_back(Row("", std::string(ioc_type), key));
        rows.back().indicator.device_count = it->second;
      }
      return rows;
    }
    Status DeleteIoc(const std::vector<std::string>& ioc_id, crowdstrike::Metric& metric,
                     std::string_view metric_prefix) override {
      // As Falcon's client: no call and no counts for no ids.
      if (ioc_id.empty()) return {};
      bool refused = false;
      {
        std::lock_guard lock(tenant_.mutex_);
        tenant_.calls_.push_back(
            fmt::format("delete {} {}", metric_prefix, fmt::join(ioc_id, ",")));
        for (const auto& id : ioc_id) refused = refused || tenant_.undeletable.contains(id);
      }
      const std::string prefix(metric_prefix);
      metric.Add(prefix + "_errors", refused ? 1 : 0);
      metric.Add(prefix + "_success", refused ? 0 : static_cast<std::int64_t>(ioc_id.size()));
      if (refused) return Fail("query returned error: cannot delete");
      return {};
    }

   private:
    FakeTenant& tenant_;
  };

  mutable std::mutex mutex_;
  int clients_ = 0;
  std::vector<std::string> calls_;
};

}  // namespace zf::testing
