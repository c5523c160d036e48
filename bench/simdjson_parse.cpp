// The parsing limit of this machine for a feed file: simdjson alone over every line, with no
// records built and nothing stored. The feed-load benchmark quotes its throughput against this.
//
//   zf_simdjson_parse FEED [dom|ondemand]
//
// dom (the default) parses each line into a DOM, as the feeder's reader does; ondemand walks
// every member of every line and reads strings, numbers and arrays without building a DOM.
// Prints one JSON line: {"mode", "documents", "bytes", "seconds"}.
#include <simdjson.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Touches a value the way a reader must: strings unescaped, numbers converted, arrays and
// objects walked.
std::uint64_t Touch(simdjson::ondemand::value value) {
  std::uint64_t sum = 0;
  switch (value.type()) {
    case simdjson::ondemand::json_type::string: {
      std::string_view text;
      if (!value.get_string().get(text)) sum += text.size();
      break;
    }
    case simdjson::ondemand::json_type::number: {
      double d = 0;
      if (!value.get_double().get(d)) sum += static_cast<std::uint64_t>(d != 0);
      break;
    }
    case simdjson::ondemand::json_type::array:
      for (auto item : value.get_array()) {
        simdjson::ondemand::value v;
        if (!item.get(v)) sum += Touch(v);
      }
      break;
    case simdjson::ondemand::json_type::object:
      for (auto field : value.get_object()) {
        simdjson::ondemand::value v;
        if (!field.value().get(v)) sum += Touch(v);
      }
      break;
    case simdjson::ondemand::json_type::boolean: {
      bool b = false;
      if (!value.get_bool().get(b)) sum += b;
      break;
    }
    default:
      break;
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zf_simdjson_parse FEED [dom|ondemand]\n");
    return 2;
  }
  const std::string mode = argc > 2 ? argv[2] : "dom";
  const auto start = std::chrono::steady_clock::now();
  simdjson::padded_string feed;
  if (auto error = simdjson::padded_string::load(argv[1]).get(feed)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], simdjson::error_message(error));
    return 1;
  }
  std::uint64_t documents = 0;
  std::uint64_t touched = 0;
  std::uint64_t failed = 0;
  if (mode == "dom") {
    simdjson::dom::parser parser;
    simdjson::dom::document_stream stream;
    if (auto error = parser.parse_many(feed).get(stream)) {
      std::fprintf(stderr, "%s\n", simdjson::error_message(error));
      return 1;
    }
    for (auto doc : stream) {
      simdjson::dom::element root;
      if (doc.get(root)) {
        ++failed;
        continue;
      }
      ++documents;
      touched += root.is_object();
    }
  } else if (mode == "ondemand") {
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document_stream stream;
    if (auto error = parser.iterate_many(feed).get(stream)) {
      std::fprintf(stderr, "%s\n", simdjson::error_message(error));
      return 1;
    }
    for (auto doc : stream) {
      simdjson::ondemand::object object;
      if (doc.get_object().get(object)) {
        ++failed;
        continue;
      }
      ++documents;
      for (auto field : object) {
        simdjson::ondemand::value v;
        if (!field.value().get(v)) touched += Touch(v);
      }
    }
  } else {
    std::fprintf(stderr, "unknown mode %s (dom or ondemand)\n", mode.c_str());
    return 2;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "{\"mode\":\"%s\",\"documents\":%llu,\"failed\":%llu,\"bytes\":%zu,\"seconds\":%.3f,"
      "\"touched\":%llu}\n",
      mode.c_str(), static_cast<unsigned long long>(documents),
      static_cast<unsigned long long>(failed), feed.size(), seconds,
      static_cast<unsigned long long>(touched));
  return 0;
}
