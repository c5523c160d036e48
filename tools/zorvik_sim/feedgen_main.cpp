// zorvik-feedgen: writes a generated feed file (and optionally a Falcon tenant file).
#include <chrono>
#include <cstdio>
#include <memory>

#include "feed_generator.h"
#include "feedgen_options.h"

// Parses the command line, opens the outputs, has GenerateFeed fill them and prints a JSON summary
// unless told to be quiet. Both files are opened before anything is generated, so a path that
// cannot be created fails early. They are closed explicitly because write errors are remembered in
// OutputFile and come out through the result of Close; the exit code is then 1.
int main(int argc, char** argv) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto options = zorvik_sim::ParseFeedgenOptions(std::span<char* const>(argv + 1, argc - 1), now);
  if (!options) {
    std::fputs(options.error().message.c_str(), options.error().code == 0 ? stdout : stderr);
    return options.error().code;
  }
  zorvik_sim::OutputFile feed(options->output);
  if (!feed.ok()) {
    std::fprintf(stderr, "zorvik-feedgen: cannot create %s\n", options->output.c_str());
    return 1;
  }
  std::unique_ptr<zorvik_sim::OutputFile> tenant;
  const std::string& tenant_path = options->generator.tenant_path;
  if (!tenant_path.empty()) {
    tenant = std::make_unique<zorvik_sim::OutputFile>(tenant_path);
    if (!tenant->ok()) {
      std::fprintf(stderr, "zorvik-feedgen: cannot create %s\n", tenant_path.c_str());
      return 1;
    }
  }
  auto summary = zorvik_sim::GenerateFeed(options->generator, feed, tenant.get());
  if (!feed.Close()) {
    std::fprintf(stderr, "zorvik-feedgen: writing %s failed\n", options->output.c_str());
    return 1;
  }
  if (tenant && !tenant->Close()) {
    std::fprintf(stderr, "zorvik-feedgen: writing %s failed\n", tenant_path.c_str());
    return 1;
  }
  // Goes to standard error because standard output may be carrying the feed.
  if (!options->quiet) std::fprintf(stderr, "%s\n", summary.ToJson().c_str());
  return 0;
}
