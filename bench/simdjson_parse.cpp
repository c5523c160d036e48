// The parsing limit of this machine for a feed file: simdjson alone over every line, with no
// records built and nothing stored. The feed-load benchmark quotes its throughput against this.
//
//   zf_simdjson_parse FEED [dom|ondemand|dom-lines|ondemand-lines]
//
// dom (the default) and ondemand load the whole file into memory and hand it to simdjson as a
// stream of documents: dom builds a DOM per line, ondemand walks every member of every line
// and reads strings, numbers and arrays without building a DOM. dom-lines and ondemand-lines
// do the same work the way the feeder reads a file: a fixed buffer refilled with fread, each
// line found with memchr and parsed on its own.
// Prints one JSON line: {"mode", "documents", "bytes", "seconds", "implementation"}, the last
// naming the kernel simdjson chose for this CPU.
#include <simdjson.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

struct Counts {
  std::uint64_t documents = 0;
  std::uint64_t touched = 0;
  std::uint64_t failed = 0;
  std::size_t bytes = 0;
};

// Calls parse(line, room) for every line of the file, where room is the number of readable
// bytes from the line's start (at least the line and simdjson's padding). The buffer holds
// 1 MiB, as the feeder's does; a longer line counts as failed and is skipped.
template <typename Parse>
bool ForEachLine(const char* path, Counts& counts, Parse parse) {
  constexpr std::size_t kBuffer = 1 << 20;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::perror(path);
    return false;
  }
  std::vector<char> buffer(kBuffer + simdjson::SIMDJSON_PADDING);
  std::size_t start = 0;
  std::size_t end = 0;
  bool eof = false;
  while (true) {
    const void* lf = std::memchr(buffer.data() + start, '\n', end - start);
    if (lf == nullptr) {
      if (eof) {
        if (start < end)
          parse(std::string_view(buffer.data() + start, end - start), buffer.size() - start);
        break;
      }
      std::memmove(buffer.data(), buffer.data() + start, end - start);
      end -= start;
      start = 0;
      if (end == kBuffer) {
        ++counts.failed;
        end = 0;
      }
      const std::size_t n = std::fread(buffer.data() + end, 1, kBuffer - end, file);
      counts.bytes += n;
      end += n;
      if (n == 0) eof = true;
      continue;
    }
    const auto length =
        static_cast<std::size_t>(static_cast<const char*>(lf) - buffer.data()) - start;
    parse(std::string_view(buffer.data() + start, length), buffer.size() - start);
    start += length + 1;
  }
  std::fclose(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zf_simdjson_parse FEED [dom|ondemand|dom-lines|ondemand-lines]\n");
    return 2;
  }
  const std::string mode = argc > 2 ? argv[2] : "dom";
  const auto start = std::chrono::steady_clock::now();
  if (mode == "dom-lines" || mode == "ondemand-lines") {
    Counts counts;
    bool read = false;
    if (mode == "dom-lines") {
      simdjson::dom::parser parser;
      read = ForEachLine(argv[1], counts, [&](std::string_view line, std::size_t) {
        simdjson::dom::element root;
        if (parser.parse(line.data(), line.size(), false).get(root)) {
          ++counts.failed;
          return;
        }
        ++counts.documents;
        counts.touched += root.is_object();
      });
    } else {
      simdjson::ondemand::parser parser;
      read = ForEachLine(argv[1], counts, [&](std::string_view line, std::size_t room) {
        simdjson::ondemand::document doc;
        simdjson::ondemand::object object;
        if (parser.iterate(simdjson::padded_string_view(line.data(), line.size(), room)).get(doc) ||
            doc.get_object().get(object)) {
          ++counts.failed;
          return;
        }
        ++counts.documents;
        for (auto field : object) {
          simdjson::ondemand::value v;
          if (!field.value().get(v)) counts.touched += Touch(v);
        }
      });
    }
    if (!read) return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "{\"mode\":\"%s\",\"documents\":%llu,\"failed\":%llu,\"bytes\":%zu,\"seconds\":%.3f,"
        "\"touched\":%llu,\"implementation\":\"%s\"}\n",
        mode.c_str(), static_cast<unsigned long long>(counts.documents),
        static_cast<unsigned long long>(counts.failed), counts.bytes, seconds,
        static_cast<unsigned long long>(counts.touched),
        simdjson::get_active_implementation()->name().c_str());
    return 0;
  }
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
    std::fprintf(stderr, "unknown mode %s (dom, ondemand, dom-lines or ondemand-lines)\n",
                 mode.c_str());
    return 2;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "{\"mode\":\"%s\",\"documents\":%llu,\"failed\":%llu,\"bytes\":%zu,\"seconds\":%.3f,"
      "\"touched\":%llu,\"implementation\":\"%s\"}\n",
      mode.c_str(), static_cast<unsigned long long>(documents),
      static_cast<unsigned long long>(failed), feed.size(), seconds,
      static_cast<unsigned long long>(touched),
      simdjson::get_active_implementation()->name().c_str());
  return 0;
}
