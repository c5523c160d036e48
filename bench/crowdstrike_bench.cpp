// Micro benchmarks of the indicator records' hot paths: reading Falcon query pages and feed
// lines, writing insert bodies, and the feed store.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "crowdstrike/ioc_store.h"
#include "crowdstrike/json.h"
#include "text/lower_case.h"

namespace zf::crowdstrike {
namespace {

// Synthetic feed lines, query pages and store records are built from an index, so every run
// measures the same input. Sha256Like multiplies by an odd constant modulo 2^64, which keeps
// different indexes distinct, and pads the result to 64 hex digits. Each benchmark prepares its
// input before the timed loop and passes results to DoNotOptimize so that the work is not dropped.
// Byte or item totals are set after the loop, from the final iteration count. An object declared
// inside the loop has its construction and destruction timed; one declared before it does not.
std::string Sha256Like(int i) { return fmt::format("{:064x}", 0x9e3779b97f4a7c15ULL * (i + 1)); }

// The text goes through fmt, so literal braces are doubled and the three single pairs take the
// value, the index and the index modulo 17. FeedLine(42) therefore carries campaign-8.
std::string FeedLine(int i) {
  return fmt::format(
      R"({{"type":"sha256","value":"{}","action":"prevent","severity":"high",)"
      R"("description":"Zorvik curated indicator {}","platforms":["windows","mac","linux"],)"
      R"("tags":["Zorvik_CSFALCONAPIV1","malware","campaign-{}"],"source":"Zorvik_CSFALCONAPIV1",)"
      R"("expiration":"2025-06-30T12:00:00.000000Z","applied_globally":true,"instructionFeeder":"ADD"}})",
      Sha256Like(i), i, i % 17);
}

// The opening part is used as it stands and has single braces, while each record passes through
// fmt and needs them doubled. A count of zero gives an empty resources array.
std::string FalconPage(int count) {
  std::string page =
      R"({"meta":{"query_time":0.0123,"pagination":{"limit":1900,"total":1000000,"after":"WzE3MDAwMDAwMDAwMDAsImFiYyJd"},)"
      R"("powered_by":"ioc-manager","trace_id":"0b5c9b6e-9d4e-4f1e-8a57-1c0d5e6f7a8b"},"errors":[],"resources":[)";
  for (int i = 0; i < count; ++i) {
    // The comma goes before every record but the first, since JSON allows none after the last.
    if (i > 0) page += ',';
    page += fmt::format(
        R"({{"id":"{:032x}","type":"sha256","value":"{}","source":"Zorvik_CSFALCONAPIV1",)"
        R"("action":"prevent","mobile_action":"no_action","severity":"high","description":"indicator {}",)"
        R"("platforms":["windows","mac","linux"],"tags":["Zorvik_CSFALCONAPIV1","malware"],)"
        R"("expiration":"2025-06-30T12:00:00Z","expired":false,"deleted":false,"applied_globally":true,)"
        R"("from_parent":false,"created_on":"2024-01-02T03:04:05.123456Z","created_by":"api-client",)"
        R"("modified_on":"2024-05-06T07:08:09.987654Z","modified_by":"api-client"}})",
        0x1234567ULL * (i + 1), Sha256Like(i), i);
  }
  page += "]}";
  return page;
}

void BM_ReadFalconPage(benchmark::State& state) {
  const std::string page = FalconPage(1900);
  for (auto _ : state) {
    // Declared inside the loop, so each pass starts without storage and pays for building and
    // freeing all 1,900 records.
    IocDetail detail;
    Status s = ReadJson(page, detail);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(detail.resources.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.SetItemsProcessed(state.iterations() * 1900);
}
BENCHMARK(BM_ReadFalconPage)->Unit(benchmark::kMillisecond);

// The way the paging walk reads: each page into the storage of the one before.
void BM_ReadFalconPageReusingStorage(benchmark::State& state) {
  const std::string page = FalconPage(1900);
  // Must stay outside the loop: the first pass fills an empty object, and later passes read over
  // the records already there.
  IocDetail detail;
  for (auto _ : state) {
    Status s = ReadPage(page, detail);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(detail.resources.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.SetItemsProcessed(state.iterations() * 1900);
}
BENCHMARK(BM_ReadFalconPageReusingStorage)->Unit(benchmark::kMillisecond);

// Falcon's answer to a 1,000-indicator create: every row, as the row evaluation reads it.
void BM_ReadWriteAnswerRows(benchmark::State& state) {
  std::string answer = R"({"meta":{"query_time":0.5,"powered_by":"ioc-manager"},"errors":[],)"
                       R"("resources":[)";
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) answer += ',';
    answer += fmt::format(
        R"({{"row":{},"id":"{:032x}","type":"sha256","value":"{}","source":"Zorvik_CSFALCONAPIV1",)"
        R"("action":"prevent","severity":"high","platforms":["windows","mac","linux"],)"
        R"("expiration":"2025-06-30T12:00:00Z","expired":false,"deleted":false,)"
        R"("applied_globally":true,"from_parent":false,"message_type":"","field_name":"",)"
        R"("message":"","created_on":"2024-01-02T03:04:05.123456Z","created_by":"api-client",)"
        R"("modified_on":"2024-05-06T07:08:09.987654Z","modified_by":"api-client"}})",
        i, 0x1234567ULL * (i + 1), Sha256Like(i));
  }
  answer += "]}";
  for (auto _ : state) {
    UploadRows rows;
    Status s = ReadJson(answer, rows);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(rows.rows.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadWriteAnswerRows)->Unit(benchmark::kMicrosecond);

void BM_ReadFeedLine(benchmark::State& state) {
  const std::string line = FeedLine(42);
  for (auto _ : state) {
    IOCModel ioc;
    Status s = ReadJson(line, ioc);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(ioc.value.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReadFeedLine);

void BM_WriteInsertBody(benchmark::State& state) {
  IocCreateRequest body;
  // The list is optional and needs a value before the loop below can push into it through the
  // arrow.
  body.indicators.emplace();
  for (int i = 0; i < 1000; ++i) {
    IOCModel ioc;
    (void)ReadJson(FeedLine(i), ioc);
    // FeedLine writes no host_groups member, so the list is set here to be present but empty.
    ioc.host_groups = std::vector<std::string>{};
    body.indicators->push_back(std::move(ioc));
  }
  std::string out;
  for (auto _ : state) {
    // AppendJson adds to the end, so without this the text would grow by one body each pass.
    // Clearing keeps the capacity, so later passes write into memory already obtained.
    out.clear();
    AppendJson(out, body);
    benchmark::DoNotOptimize(out.data());
  }
  // The last pass leaves exactly one body in the string, so its size is the bytes written per
  // pass.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WriteInsertBody)->Unit(benchmark::kMicrosecond);

// Even indexes give sha256 records and odd ones mixed-case domains: record 1 is
// Host-1.Example.COM. The index goes into each value, so no two records share one.
std::vector<IOCModel> StoreRecords(int count) {
  std::vector<IOCModel> records;
  records.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    IOCModel ioc;
    ioc.type = i % 2 ? "domain" : "sha256";
    ioc.value = i % 2 ? fmt::format("Host-{}.Example.COM", i) : Sha256Like(i);
    ioc.tags = std::vector<std::string>{"Zorvik_CSFALCONAPIV1"};
    records.push_back(std::move(ioc));
  }
  return records;
}

void BM_IocStoreAdd(benchmark::State& state) {
  const std::vector<IOCModel> records = StoreRecords(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new store each pass keeps the passes equal, each filling an empty store; destroying it is
    // timed as well.
    IocStore store;
    for (const IOCModel& ioc : records) store.Add(ioc);
    benchmark::DoNotOptimize(store.Len());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IocStoreAdd)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_IocStoreFind(benchmark::State& state) {
  const std::vector<IOCModel> records = StoreRecords(100000);
  IocStore store;
  for (const IOCModel& ioc : records) store.Add(ioc);
  std::vector<std::string> keys;
  // The odd step alternates between hashes and domains: indexes 0, 3, 6 up to 99,999 give 33,334
  // keys. Lower-casing happens here so that the timed loop holds only the lookup.
  for (std::size_t i = 0; i < records.size(); i += 3)
    keys.push_back(text::ToLowerUnicode(records[i].value));
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.Find(keys[next]));
    // Wraps to the first key after the last, as the number of passes can exceed the number of
    // keys.
    if (++next == keys.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IocStoreFind);

}  // namespace
}  // namespace zf::crowdstrike
