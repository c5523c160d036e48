// The readers of Falcon's answers on any bytes: the first byte picks the document type, the
// rest is the body. Each read succeeds or fails with a message; what was read is written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crowdstrike/json.h"

namespace cs = zf::crowdstrike;

namespace {

template <class T>
void Read(std::string_view body) {
  T out;
  auto status = cs::ReadJson(body, out);
  if (!status && status.error().message().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      cs::IocDetail detail;
      (void)cs::ReadJson(body, detail);
      std::string out;
      for (const cs::Resource& resource : detail.resources) cs::AppendJson(out, resource);
      break;
    }
    case 1:
      Read<cs::IndicateUploadResponse>(body);
      break;
    case 2:
      Read<cs::IndicateUDeleteResponse>(body);
      break;
    default: {
      cs::IOCModel record;
      if (cs::ReadJson(body, record)) {
        const std::string json = cs::ToJson(record);
        cs::IOCModel again;
        // What the program writes it must be able to read.
        if (!cs::ReadJson(json, again)) std::abort();
      }
      break;
    }
  }
  return 0;
}
