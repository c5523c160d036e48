// Where the run and the maintenance modes get their Falcon clients: the query side (paging,
// device counts, deletes) behind IocQueries and the write side behind IocWriter (worker.h),
// each made by a factory so that tests hand in fakes instead of a client over HTTP.
//
// Every object a factory returns is used by the one thread that asked for it; the factories
// themselves may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crowdstrike/client.h"
#include "crowdstrike/metric.h"
#include "crowdstrike/model.h"
#include "sync/worker.h"

namespace zf::sync {

struct Context;

// The query and delete operations of the phases and modes; the Falcon client in production.
// Their contracts are those of crowdstrike::Client's functions of the same names.
class IocQueries {
 public:
  virtual ~IocQueries() = default;
  virtual Status GetDetailsBatchPaging(std::string_view query, std::int64_t limit,
                                       std::string_view metric_prefix,
                                       const crowdstrike::PageCallback& callback,
                                       crowdstrike::PagingOutcome* outcome) = 0;
  virtual Result<std::vector<crowdstrike::Resource>> GetMatchCount(std::string_view value,
                                                                   std::string_view ioc_type) = 0;
  virtual Status DeleteIoc(const std::vector<std::string>& ioc_id, crowdstrike::Metric& metric,
                           std::string_view metric_prefix) = 0;
};

// Creates a new client for queries (authenticating it), or the reason it cannot.
using QueriesFactory = std::function<Result<std::shared_ptr<IocQueries>>()>;

// The two kinds of client a run or mode makes.
struct ClientFactories {
  // The run's (or mode's) client for paging and deletes; each statistics worker's own client.
  QueriesFactory new_queries;
  // Each import worker's own writer.
  WriterFactory new_writer;
};

// Factories of new Falcon clients of the context, each kept alive (with its token renewal)
// until the process ends. The context must outlive every call of them.
ClientFactories FalconClients(Context& ctx);

}  // namespace zf::sync
