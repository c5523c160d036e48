// The simulated tenant: the custom indicators in creation order, with indexes by id, by
// lower-cased value, by lower-cased source and by expiration, so that a page of a million-row
// tenant is found without scanning it.
//
// All methods are thread-safe: queries and dumps share a reader lock, writes and loads take the
// writer lock. Times are microseconds since the epoch on the simulator clock, passed in.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filter.h"
#include "indicator.h"

namespace falcon_sim {

struct TenantLimits {
  // The whole tenant; the service's own limit is one million.
  int64_t total = 1'000'000;
  // Per lower-case indicator type; a type not listed has no limit of its own.
  std::map<std::string, int64_t> per_type;
};

struct QueryPage {
  std::size_t count = 0;             // indicators on the page
  int64_t total = 0;                 // every indicator the filter matches, at this moment
  std::optional<uint64_t> last_seq;  // position of the last indicator on the page
};

// The outcome of a create or update: status, top-level errors and one row per indicator.
struct WriteOutcome {
  int status = 200;
  nlohmann::json errors = nlohmann::json::array();
};

class Tenant {
 public:
  // The indicators after position `after_seq` that match `filter`, at most `limit` of them,
  // appended to `resources` as a JSON array.
  QueryPage Query(const Filter& filter, std::size_t limit, uint64_t after_seq, int64_t now,
                  std::string& resources) const;

  // Creates the indicators of a request body's list; `user` becomes created_by. The answer's
  // rows are appended to `resources` as a JSON array.
  WriteOutcome Create(const nlohmann::json& indicators, const std::string& user, int64_t now,
                      std::string& resources);
  // Updates the indicators named by the ids in the list; rows as for Create.
  WriteOutcome Update(const nlohmann::json& indicators, const std::string& user, int64_t now,
                      std::string& resources);
  // Deletes the indicators with these ids; returns the ids deleted, once each, in order.
  std::vector<std::string> Delete(const std::vector<std::string>& ids);

  // Loads indicators from a JSON array, an object with "resources", one object, or NDJSON.
  // Records keep what they carry (ids, times) and are not checked like API input. Returns the
  // number loaded, or nothing with `error` set, in which case the tenant is unchanged.
  std::optional<std::size_t> Load(std::string_view text, bool replace, int64_t now,
                                  std::string& error);
  // Every indicator in order, as a JSON array or as NDJSON.
  std::string Dump(bool ndjson, int64_t now) const;

  std::size_t Size() const;
  void Clear();
  void SetLimits(TenantLimits limits);
  TenantLimits Limits() const;

 private:
  struct Plan;

  Plan MakePlan(const Filter& filter, int64_t now) const;
  template <class Visitor>
  void Visit(const Plan& plan, uint64_t after_seq, Visitor&& visit) const;

  Indicator Build(const IndicatorFields& fields, uint64_t seq, const std::string& user,
                  int64_t now);
  void Insert(Indicator indicator);
  void Erase(std::map<uint64_t, Indicator>::iterator it);
  void ApplyUpdate(Indicator& indicator, const IndicatorFields& fields, const std::string& user,
                   int64_t now);
  const Indicator* FindByTypeAndValue(std::string_view lower_type,
                                      const std::string& lower_value) const;

  mutable std::shared_mutex mutex_;
  InternPool pool_;
  // Everything a load may have to take back, kept together so that it can be swapped whole.
  struct Contents {
    std::map<uint64_t, Indicator> items;
    std::unordered_map<std::string_view, uint64_t> by_id;  // keys point into items
    std::unordered_map<std::string, std::vector<uint64_t>> by_value;
    std::unordered_map<std::string, std::set<uint64_t>> by_source;
    std::set<std::pair<int64_t, uint64_t>> by_expiration;
    std::unordered_map<std::string, int64_t> type_counts;
    uint64_t next_seq = 1;
  };
  Contents c_;
  TenantLimits limits_;
};

}  // namespace falcon_sim
