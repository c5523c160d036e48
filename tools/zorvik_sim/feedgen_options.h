// The command line of zorvik-feedgen. Parsing is pure: it returns the generator's options, or
// the exit code and message for help and for a rejected command line.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "feed_generator.h"

namespace zorvik_sim {

struct FeedgenOptions {
  GeneratorOptions generator;
  std::string output = "-";  // "-": standard output
  bool quiet = false;        // no summary on standard error
};

struct FeedgenExit {
  int code;  // 0 after --help, 2 for a rejected command line
  std::string message;
};

// `now` is the reference time used when --now is not given.
std::expected<FeedgenOptions, FeedgenExit> ParseFeedgenOptions(std::span<char* const> args,
                                                               std::chrono::sys_seconds now);

}  // namespace zorvik_sim
