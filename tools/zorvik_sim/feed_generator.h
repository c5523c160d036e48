// zorvik-feedgen's generator: a feed file in the CSFALCONAPI line format, and optionally a
// Falcon tenant (NDJSON of indicators as Falcon returns them) that overlaps it, both made from
// a seed. The same options, seed and reference time give byte-identical output; the feed does
// not depend on the tenant options.
//
// Single-threaded; the generator holds only a few lines in memory at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "output_file.h"

namespace zorvik_sim {

inline constexpr char kOwnSource[] = "Zorvik_CSFALCONAPIV1";

struct TypeWeight {
  std::string type;  // sha256, md5, domain, ipv4, ipv6 or all_subdomains
  double weight;
};

struct GeneratorOptions {
  std::int64_t lines = 1000;  // lines in the feed, malformed ones included
  std::uint64_t seed = 1;
  std::chrono::sys_seconds now;  // expirations are placed relative to this time
  std::vector<TypeWeight> types{{"sha256", 30}, {"md5", 10}, {"domain", 30},
                                {"ipv4", 15},   {"ipv6", 5}, {"all_subdomains", 10}};
  std::string source = kOwnSource;  // the feed's "source" member
  double upper_type_share = 0.01;   // type written in upper case ("SHA256")
  double revoke_share = 0.02;       // "instructionFeeder":"REVOKE"
  double duplicate_share = 0.01;    // value repeats an earlier line's (maybe in another case)
  double malformed_share = 0.0;     // lines that are not a readable record
  double crlf_share = 0.0;          // lines ending in CR LF
  double past_expiration_share = 0.10;
  double near_expiration_share = 0.05;   // less than 70 hours ahead
  double no_expiration_share = 0.05;     // expiration absent or null
  double unknown_severity_share = 0.01;  // severity missing, empty or not a known level
  bool final_newline = true;             // whether the last line ends with a line end

  // The tenant file, when wanted.
  std::string tenant_path;
  double tenant_overlap = 0.5;         // share of the feed's distinct indicators also in the tenant
  std::int64_t tenant_extra = 0;       // tenant indicators that the feed does not hold
  double tenant_owned_share = 0.8;     // share of tenant indicators with the source kOwnSource
  double tenant_expired_share = 0.05;  // share of tenant indicators already expired
};

// What was written, for tests and the console.
struct GeneratorSummary {
  std::int64_t lines = 0;
  std::int64_t records = 0;          // well-formed lines
  std::int64_t distinct_values = 0;  // distinct lower-cased values among the records
  std::int64_t malformed = 0;
  std::map<std::string, std::int64_t> by_type;  // records per lower-cased type
  std::int64_t upper_type = 0;
  std::int64_t revoke = 0;
  std::int64_t duplicates = 0;
  std::int64_t crlf = 0;
  std::int64_t expiration_past = 0;
  std::int64_t expiration_near = 0;
  std::int64_t expiration_future = 0;
  std::int64_t expiration_none = 0;
  std::int64_t unknown_severity = 0;
  std::int64_t tenant = 0;
  std::int64_t tenant_owned = 0;
  std::int64_t tenant_other_source = 0;
  std::int64_t tenant_expired = 0;
  std::int64_t tenant_overlap = 0;  // tenant indicators whose value is in the feed
  std::int64_t tenant_overlap_owned = 0;
  std::int64_t tenant_overlap_revoked = 0;  // ... of which the feed revokes

  std::string ToJson() const;
};

// Writes the feed to `feed` and, when `tenant` is given, the tenant to it.
GeneratorSummary GenerateFeed(const GeneratorOptions& options, OutputFile& feed,
                              OutputFile* tenant);

}  // namespace zorvik_sim
