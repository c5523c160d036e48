// The readers of Falcon's answers on any bytes: the first byte picks the document type, the
// rest is the body. Each read succeeds or fails with a message; what was read is written again.
// The lean readers (rows of a write answer, pages read into reused storage) must agree with the
// full readers on every input.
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

// `body` in a string whose spare capacity holds text that would continue or break a document.
std::string WithSpareRoom(std::string_view body) {
  std::string text(body);
  text.append(R"(,"resources":[{"id":"spare"}]}]}"\u00)");
  text.append(64, '{');
  text.resize(body.size());
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      cs::IocDetail detail;
      const auto status = cs::ReadJson(body, detail);
      std::string out;
      for (const cs::Resource& resource : detail.resources) cs::AppendJson(out, resource);
      // The same body read into the storage of a full page.
      static const std::string kFullPage =
          R"({"resources":[{"id":"r","deleted":true,"created_on":"2024-01-02T03:04:05Z",)"
          R"("created_by":"cb","modified_by":"mb","action":"a","applied_globally":true,)"
          R"("description":"d","expiration":"2024-10-23T13:42:02.000Z","host_groups":["g"],)"
          R"("metadata":{"filename":"f"},"mobile_action":"m","platforms":["p"],"severity":"s",)"
          R"("source":"src","tags":["t"],"type":"t","value":"v","device_count":3,)"
          R"("expired":true,"from_parent":true,"instructionFeeder":"REVOKE"},{"id":"q"}]})";
      cs::IocDetail reused;
      if (!cs::ReadPage(kFullPage, reused)) std::abort();
      const auto reused_status = cs::ReadPage(body, reused);
      if (status.has_value() != reused_status.has_value()) std::abort();
      if (!status && status.error().message() != reused_status.error().message()) std::abort();
      if (status && reused.resources != detail.resources) std::abort();
      // The same body as received, in a buffer with spare room past its end that the parser may
      // read ahead into: what that room holds must never count.
      cs::IocDetail in_place;
      const auto in_place_status = cs::ReadPage(WithSpareRoom(body), in_place);
      if (status.has_value() != in_place_status.has_value()) std::abort();
      if (!status && status.error().message() != in_place_status.error().message()) std::abort();
      if (status && in_place.resources != detail.resources) std::abort();
      break;
    }
    case 1: {
      cs::IndicateUploadResponse full;
      const auto status = cs::ReadJson(body, full);
      if (!status && status.error().message().empty()) std::abort();
      cs::UploadRows rows;
      const auto rows_status = cs::ReadJson(body, rows);
      if (status.has_value() != rows_status.has_value()) std::abort();
      if (!status && status.error().message() != rows_status.error().message()) std::abort();
      if (rows.rows.size() != full.resources.size()) std::abort();
      cs::UploadRows in_place;
      const auto in_place_status = cs::ReadJson(WithSpareRoom(body), in_place);
      if (rows_status.has_value() != in_place_status.has_value()) std::abort();
      if (!rows_status && rows_status.error().message() != in_place_status.error().message()) {
        std::abort();
      }
      if (in_place.rows.size() != rows.rows.size()) std::abort();
      for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        if (rows.rows[i].value != full.resources[i].value ||
            rows.rows[i].message != full.resources[i].message ||
            in_place.rows[i].value != full.resources[i].value ||
            in_place.rows[i].message != full.resources[i].message) {
          std::abort();
        }
      }
      break;
    }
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
