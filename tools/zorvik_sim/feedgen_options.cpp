/*
 * Turns the arguments into generator options by splitting them into names and values and laying
 * each value over the defaults. Values are converted by small parsers that return either a result
 * or a message, and Reject wraps the first such message into exit code 2 with the usage text.
 * Rules that involve several options are checked after the loop, when the final values are known.
 * Nothing is printed or opened here; the caller acts on the result.
 */
#include "feedgen_options.h"

#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "command_line.h"

namespace zorvik_sim {
namespace {

// The defaults quoted here are written by hand and have to be kept in step with GeneratorOptions
// and FeedgenOptions.
constexpr char kUsage[] = R"(usage: zorvik-feedgen [options]

Writes a feed file of Zorvik CSFALCONAPI records (one JSON object per line) and, with
--tenant, a matching Falcon tenant (one indicator JSON object per line). The same options,
seed and --now give the same bytes. A JSON summary of what was written goes to standard error.

  --lines=N                    lines in the feed (default 1000)
  --seed=N                     seed (default 1)
  --output=PATH                feed file; "-" (default) is standard output
  --now=TIME                   reference time for expirations, 2024-10-23 or
                               2024-10-23T13:42:02Z (default: today 00:00 UTC)
  --types=T=W,...              type weights (default sha256=30,md5=10,domain=30,ipv4=15,
                               ipv6=5,all_subdomains=10)
  --source=TEXT                the records' source (default Zorvik_CSFALCONAPIV1)
  --upper-type-share=F         types written in upper case (default 0.01)
  --revoke-share=F             "instructionFeeder":"REVOKE" records (default 0.02)
  --duplicate-share=F          records repeating an earlier value (default 0.01)
  --malformed-share=F          lines that are no readable record (default 0)
  --crlf-share=F               lines ending in CR LF (default 0)
  --past-expiration-share=F    expirations in the past (default 0.10)
  --near-expiration-share=F    expirations less than 70 hours ahead (default 0.05)
  --no-expiration-share=F      expiration absent or null (default 0.05)
  --unknown-severity-share=F   severity missing, empty or unknown (default 0.01)
  --no-final-newline           the last line has no line end
  --tenant=PATH                also write a Falcon tenant file
  --tenant-overlap=F           share of the feed's values also in the tenant (default 0.5)
  --tenant-extra=N             tenant indicators not in the feed (default 0)
  --tenant-owned-share=F       tenant indicators with source Zorvik_CSFALCONAPIV1 (default 0.8)
  --tenant-expired-share=F     tenant indicators already expired (default 0.05)
  --quiet                      no summary
  --help                       this text
)";

std::unexpected<FeedgenExit> Reject(const std::string& message) {
  return std::unexpected(FeedgenExit{2, "zorvik-feedgen: " + message + "\n" + kUsage});
}

std::expected<std::chrono::sys_seconds, std::string> ParseNow(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  bool date_only =
      std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) == 3 &&
      static_cast<std::size_t>(consumed) == text.size();
  // Scans again from the start. For 2024-10-23T13:42:02 without the Z it still converts six
  // fields, but %n is not reached and consumed keeps the 10 from the date scan, which differs from
  // the length 19, so the text is refused.
  bool full = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &year, &month, &day, &hour,
                          &minute, &second, &consumed) == 6 &&
              static_cast<std::size_t>(consumed) == text.size();
  using namespace std::chrono;
  // Text that matched nothing leaves month and day at 0, which date.ok() refuses just as it does
  // 2023-02-29.
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  if ((!date_only && !full) || !date.ok() || hour > 23 || minute > 59 || second > 59) {
    return std::unexpected("--now wants 2024-10-23 or 2024-10-23T13:42:02Z, got \"" + text + "\"");
  }
  // Midnight UTC plus the time of day; for a plain date the three time fields are still 0.
  return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

std::expected<std::vector<TypeWeight>, std::string> ParseTypes(const std::string& text) {
  static const std::set<std::string> kKnown{"sha256", "md5",  "domain",
                                            "ipv4",   "ipv6", "all_subdomains"};
  std::vector<TypeWeight> out;
  double total = 0;
  std::size_t start = 0;
  // With <= a trailing comma is an error: for "md5=1," start reaches 6, the text's length, and the
  // empty item there is refused. Without the comma start also ends at 6, but the length is 5 and
  // the loop stops.
  while (start <= text.size()) {
    std::size_t end = std::min(text.find(',', start), text.size());
    std::string item = text.substr(start, end - start);
    std::size_t eq = item.find('=');
    std::string name = item.substr(0, eq);
    if (eq == std::string::npos || !kKnown.contains(name)) {
      return std::unexpected(
          "--types wants type=weight pairs of sha256, md5, domain, ipv4, "
          "ipv6 and all_subdomains, got \"" +
          item + "\"");
    }
    auto weight = ParseInteger("types", item.substr(eq + 1), 0, 1000000);
    if (!weight) return std::unexpected(weight.error());
    // A type named twice gets two entries. The list replaces the default one, so types left out
    // are absent from it.
    out.push_back({name, static_cast<double>(*weight)});
    total += static_cast<double>(*weight);
    start = end + 1;
  }
  // Single weights may be 0, so only the sum shows whether there is something to choose from.
  if (total <= 0) return std::unexpected("--types needs at least one weight above 0");
  return out;
}

}  // namespace

std::expected<FeedgenOptions, FeedgenExit> ParseFeedgenOptions(std::span<char* const> args,
                                                               std::chrono::sys_seconds now) {
  // Every share option is read the same way, so a pointer to member says where its value goes; a
  // new share needs an entry here and a line in the usage text.
  const std::map<std::string, double GeneratorOptions::*> shares{
      {"upper-type-share", &GeneratorOptions::upper_type_share},
      {"revoke-share", &GeneratorOptions::revoke_share},
      {"duplicate-share", &GeneratorOptions::duplicate_share},
      {"malformed-share", &GeneratorOptions::malformed_share},
      {"crlf-share", &GeneratorOptions::crlf_share},
      {"past-expiration-share", &GeneratorOptions::past_expiration_share},
      {"near-expiration-share", &GeneratorOptions::near_expiration_share},
      {"no-expiration-share", &GeneratorOptions::no_expiration_share},
      {"unknown-severity-share", &GeneratorOptions::unknown_severity_share},
      {"tenant-overlap", &GeneratorOptions::tenant_overlap},
      {"tenant-owned-share", &GeneratorOptions::tenant_owned_share},
      {"tenant-expired-share", &GeneratorOptions::tenant_expired_share}};
  std::set<std::string> valued{"lines", "seed",   "output", "now",
                               "types", "source", "tenant", "tenant-extra"};
  for (const auto& [name, member] : shares) valued.insert(name);
  auto parsed = ParseLongOptions(args, valued, {"no-final-newline", "quiet", "help"});
  if (!parsed) return Reject(parsed.error());

  FeedgenOptions options;
  GeneratorOptions& gen = options.generator;
  // Rounded down to midnight UTC so that runs on the same day agree without --now; a time given
  // there is kept to the second.
  gen.now = std::chrono::floor<std::chrono::days>(now);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (const auto& [name, value] : *parsed) {
    if (name == "help") return std::unexpected(FeedgenExit{0, kUsage});
    if (auto share = shares.find(name); share != shares.end()) {
      auto fraction = ParseShare(name, value);
      if (!fraction) return Reject(fraction.error());
      gen.*(share->second) = *fraction;
    } else if (name == "lines" || name == "seed" || name == "tenant-extra") {
      // The limit is the signed maximum for the seed too, so the cast to unsigned cannot change
      // its value.
      auto number = ParseInteger(name, value, 0, kMax);
      if (!number) return Reject(number.error());
      if (name == "lines") gen.lines = *number;
      if (name == "seed") gen.seed = static_cast<std::uint64_t>(*number);
      if (name == "tenant-extra") gen.tenant_extra = *number;
    } else if (name == "output") {
      options.output = value;
    } else if (name == "now") {
      auto at = ParseNow(value);
      if (!at) return Reject(at.error());
      gen.now = *at;
    } else if (name == "types") {
      auto types = ParseTypes(value);
      if (!types) return Reject(types.error());
      gen.types = std::move(*types);
    } else if (name == "source") {
      gen.source = value;
    } else if (name == "tenant") {
      gen.tenant_path = value;
    } else if (name == "no-final-newline") {
      gen.final_newline = false;
    } else if (name == "quiet") {
      options.quiet = true;
    }
  }
  // Defaults count as well: --no-expiration-share=0.9 alone gives 0.10 + 0.05 + 0.9 = 1.05 and is
  // refused.
  if (gen.past_expiration_share + gen.near_expiration_share + gen.no_expiration_share > 1) {
    return Reject("the past, near and no expiration shares add up to more than 1");
  }
  // The output default is already "-", so --tenant=- is refused unless --output names a file.
  if (gen.tenant_path == "-" && options.output == "-") {
    return Reject("the feed and the tenant cannot both go to standard output");
  }
  return options;
}

}  // namespace zorvik_sim
