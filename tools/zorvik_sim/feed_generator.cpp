/*
 * Writes a synthetic indicator feed line by line and, on request, a matching set of records as a
 * tenant would hold them, while counting what was written. Run decides for each line whether it is
 * malformed, a repeat of a recent value or a new record, fills the shared scratch record rec_, and
 * then prints and counts it. A new record must be printed, counted and remembered before the next
 * one overwrites rec_. Feed and tenant draw from separate random streams, so asking for tenant
 * output leaves the feed unchanged. The order of the draws is part of the result: adding, dropping
 * or moving one changes what follows for the same seed.
 */
#include "feed_generator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string_view>

#include "json_text.h"
#include "random.h"
#include "word_lists.h"

namespace zorvik_sim {
namespace {

using namespace std::chrono;
using namespace std::string_view_literals;
using Millis = sys_time<milliseconds>;

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::size_t kRecentValues = 4096;  // how far back a duplicate may reach

// kAbsent leaves the member out and kNull writes a JSON null; Count puts both under
// expiration_none. The other three say where the time lies relative to now_.
enum class ExpirationKind { kAbsent, kNull, kPast, kNear, kFuture };

// Ways a feed line can be spoiled while staying a single line.
enum class Spoil { kNone, kTagsAsString, kUnreadableExpiration };

// One instance is reused for all lines, so each filler must reset its own fields or values leak
// from the previous record. The string views point into the options or into static word data, not
// into this struct.
struct Record {
  std::string_view type;  // lower case; written upper case when upper_type is set
  bool upper_type = false;
  std::string value;
  bool has_severity = true;
  std::string severity;
  bool unknown_severity = false;
  ExpirationKind expiration_kind = ExpirationKind::kAbsent;
  Millis expiration;
  int expiration_form = 0;
  std::string description;
  bool has_tags = true;
  std::vector<std::string_view> tags;
  std::vector<std::string_view> platforms;
  bool platforms_null = false;
  std::string_view action;
  std::string_view mobile_action;     // empty: not written
  std::string filename;               // empty: no metadata
  std::string_view applied_globally;  // "true", "false" or "null"
  bool host_groups_null = false;
  bool revoke = false;
  std::string_view instruction;  // empty: not written
};

// The value is an owned copy because rec_.value is overwritten by the next record.
struct RecentValue {
  std::string_view type;
  std::string value;
  bool revoke;
};

bool IsHash(std::string_view type) { return type == "sha256" || type == "md5"; }
bool IsNetwork(std::string_view type) {
  return type == "domain" || type == "ipv4" || type == "ipv6";
}

void AppendUpper(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
}

// Time texts. `form` picks one of the layouts the feed reader accepts; 0 is the usual one.
void AppendTime(std::string& out, Millis at, int form) {
  // Shifting before the split into day and clock keeps the instant the same across midnight:
  // 23:30Z is written as 01:30+02:00 on the next day.
  if (form == 3) at += hours(2);  // written with a +02:00 offset
  // floor rounds down even before 1970, so the time of day left over is never negative.
  auto day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss clock{at - day};
  AppendNumber(out, static_cast<int>(date.year()), 4);
  out.push_back('-');
  AppendNumber(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  AppendNumber(out, static_cast<unsigned>(date.day()), 2);
  // Form 5 is a date alone. Form 4 goes on with a space instead of T and reaches the default case
  // below, which adds neither fraction nor zone.
  if (form == 5) return;
  out.push_back(form == 4 ? ' ' : 'T');
  AppendNumber(out, clock.hours().count(), 2);
  out.push_back(':');
  AppendNumber(out, clock.minutes().count(), 2);
  out.push_back(':');
  AppendNumber(out, clock.seconds().count(), 2);
  switch (form) {
    case 0:
      out.push_back('.');
      AppendNumber(out, clock.subseconds().count(), 3);
      out.push_back('Z');
      break;
    case 1:
      out.push_back('Z');
      break;
    case 2:
      out.push_back('.');
      // Milliseconds scaled to microseconds, so 7 ms becomes 7000 and is padded to 007000.
      AppendNumber(out, clock.subseconds().count() * 1000, 6);
      out.push_back('Z');
      break;
    case 3:
      out.append("+02:00");
      break;
    default:
      break;
  }
}

// Falcon's stamps: RFC 3339 with microseconds.
void AppendStamp(std::string& out, Millis at, std::int64_t micros) {
  // Form 1 ends in whole seconds and Z; the Z is taken off, the fraction put in and the Z
  // restored. The milliseconds of `at` are dropped in favour of `micros`, which must lie in 0 to
  // 999999.
  AppendTime(out, at, 1);
  out.pop_back();
  out.push_back('.');
  AppendNumber(out, micros, 6);
  out.push_back('Z');
}

// Digits come out lowest first, so 36 gives "01" and 71 gives "z1". Different numbers still give
// different texts, which is what MakeValue relies on. The do loop makes 0 yield "0" rather than an
// empty string.
std::string Base36(std::uint64_t n) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.push_back(kDigits[n % 36]);
    n /= 36;
  } while (n > 0);
  return out;
}

class Generator {
 public:
  // The seed is mixed with a different constant for each purpose, so the streams, the salt and the
  // client id do not share draws. Options are kept by reference and must outlive the generator.
  explicit Generator(const GeneratorOptions& options)
      : options_(options),
        feed_random_(options.seed),
        tenant_random_(options.seed ^ 0x74656e616e74ULL),
        now_(time_point_cast<milliseconds>(options.now)),
        salt_(Random(options.seed ^ 0x73616c74ULL).Next()) {
    // Running sums for PickType: weights 3 and 1 become 3 and 4, so the weights need not add up to
    // 1. At least one type is required, since PickType reads the last sum.
    double total = 0;
    for (const auto& weight : options.types) {
      total += weight.weight;
      cumulative_.push_back(total);
    }
    Random ids(options.seed ^ 0x636c69656e74ULL);
    AppendHex(api_client_, ids.Next(), 16);
    AppendHex(api_client_, ids.Next(), 16);
  }

  // The shares apply one after the other: with a malformed share of 0.1 and a duplicate share of
  // 0.2, about 0.9 * 0.2 = 18% of the lines are duplicates. `tenant` may be null, which skips all
  // tenant output.
  GeneratorSummary Run(OutputFile& feed, OutputFile* tenant) {
    for (std::int64_t index = 0; index < options_.lines; ++index) {
      std::string& out = feed.buffer();
      if (feed_random_.Chance(options_.malformed_share)) {
        AppendMalformed(out, index);
        ++summary_.malformed;
      } else {
        // Nothing can be repeated until a first good record exists; until then no duplicate draw
        // is made either.
        bool duplicate = !recent_.empty() && feed_random_.Chance(options_.duplicate_share);
        if (duplicate) {
          RepeatRecent();
        } else {
          NewRecord(feed_random_, static_cast<std::uint64_t>(index));
        }
        AppendFeedLine(out, Spoil::kNone);
        Count(duplicate);
        // Repeats are neither remembered nor offered to the tenant. The ring therefore holds
        // values in their first spelling, and a feed value reaches the tenant at most once.
        if (!duplicate) {
          Remember();
          if (tenant != nullptr && tenant_random_.Chance(options_.tenant_overlap)) {
            AppendTenantLine(tenant->buffer(), /*from_feed=*/true);
            tenant->Commit();
          }
        }
      }
      bool last = index + 1 == options_.lines;
      // The last line may go without its line ending, in which case the CRLF draw is skipped too.
      if (!last || options_.final_newline) {
        bool crlf = feed_random_.Chance(options_.crlf_share);
        out.append(crlf ? "\r\n" : "\n");
        summary_.crlf += crlf;
      }
      feed.Commit();
    }
    summary_.lines = options_.lines;
    // Each record that is not a duplicate brings a new value. Values inside malformed lines are
    // not included.
    summary_.distinct_values = summary_.records - summary_.duplicates;
    if (tenant != nullptr) {
      for (std::int64_t extra = 0; extra < options_.tenant_extra; ++extra) {
        // Indexes continue after those of the feed, so after 1000 feed lines the first extra
        // record uses index 1000 and its value does not repeat one built from a feed index.
        NewRecord(tenant_random_, static_cast<std::uint64_t>(options_.lines + extra));
        AppendTenantLine(tenant->buffer(), /*from_feed=*/false);
        tenant->Commit();
      }
    }
    return summary_;
  }

 private:
  std::string_view PickType(Random& random) {
    // Picks the first running sum above the point: with sums 3 and 4, a point of 2.9 gives the
    // first type and 3.0 the second. The clamp below keeps the index valid should rounding bring
    // the point up to the total.
    double point = random.Unit() * cumulative_.back();
    auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), point);
    std::size_t at = std::min<std::size_t>(it - cumulative_.begin(), cumulative_.size() - 1);
    return options_.types[at].type;
  }

  // Values are unique per index: hashes by their random bits, the others because the index
  // goes through a bijection into the value.
  void MakeValue(Random& random, std::uint64_t index, std::string& value) {
    value.clear();
    std::string_view type = rec_.type;
    if (type == "sha256" || type == "md5") {
      // Each draw gives 16 hex digits, so two make the 32 of an MD5 and four the 64 of a SHA-256.
      for (int i = 0; i < (type == "md5" ? 2 : 4); ++i) AppendHex(value, random.Next(), 16);
    } else if (type == "ipv4") {
      // Multiplying by an odd number modulo 2^32 and then XORing with a fixed salt are both
      // reversible, so indexes below 2^32 never share an address. An even multiplier would break
      // this.
      auto bits =
          static_cast<std::uint32_t>(index * 2654435761ULL) ^ static_cast<std::uint32_t>(salt_);
      for (int shift = 24; shift >= 0; shift -= 8) {
        AppendNumber(value, (bits >> shift) & 0xff);
        if (shift > 0) value.push_back('.');
      }
    } else if (type == "ipv6") {
      // The last two groups carry the unique 32 bits, built as for IPv4 but with the upper half of
      // the salt; the groups before them are random.
      auto tail = static_cast<std::uint32_t>(index * 2654435761ULL) ^
                  static_cast<std::uint32_t>(salt_ >> 32);
      // Braced initialisers are evaluated left to right, so the draws keep a fixed order. The
      // first group stays within 0x2000 to 0x2fff because just its low 12 bits are random.
      std::array<std::uint64_t, 8> groups{0x2000 | random.Below(0x1000),
                                          random.Below(0x10000),
                                          random.Below(0x10000),
                                          random.Below(0x10000),
                                          random.Below(0x10000),
                                          random.Below(0x10000),
                                          tail >> 16,
                                          tail & 0xffff};
      for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) value.push_back(':');
        // Leading zeros are left out of each group: 0xa3 takes two digits and 0 takes one. Runs of
        // zero groups are not shortened to "::".
        int digits = groups[i] >= 0x1000 ? 4 : groups[i] >= 0x100 ? 3 : groups[i] >= 0x10 ? 2 : 1;
        AppendHex(value, groups[i], digits);
      }
    } else {
      if (random.Chance(0.3)) {
        value.append(random.Pick(words::kDomainWords));
        value.push_back('.');
      }
      value.append(random.Pick(words::kDomainWords));
      value.append(random.Pick(words::kDomainWords));
      value.push_back('-');
      // The words may repeat, so this part alone makes the name unique. An odd multiplier is
      // reversible modulo 2^40 as well, and 40 bits fit in at most 8 base-36 digits.
      constexpr std::uint64_t kMask = (1ULL << 40) - 1;
      value.append(Base36(((index * 0x9e3779b97f4a7c15ULL) & kMask) ^ (salt_ & kMask)));
      value.push_back('.');
      value.append(random.Pick(words::kTopLevelDomains));
    }
  }

  void NewRecord(Random& random, std::uint64_t index) {
    // The type comes first because the value and several of the attributes depend on it.
    rec_.type = PickType(random);
    rec_.upper_type = random.Chance(options_.upper_type_share);
    MakeValue(random, index, rec_.value);
    rec_.revoke = random.Chance(options_.revoke_share);
    rec_.instruction = rec_.revoke ? "REVOKE"sv : random.Chance(0.1) ? "ADD"sv : ""sv;
    FillAttributes(random);
  }

  // A later line for a value already written, sometimes in another letter case; it keeps the
  // earlier line's instruction so each value has one meaning in the feed.
  void RepeatRecent() {
    // Everything but type, value and revoke is drawn afresh, so a repeat can differ from the first
    // line in severity, expiration or tags.
    const RecentValue& earlier = recent_[feed_random_.Below(recent_.size())];
    rec_.type = earlier.type;
    rec_.upper_type = feed_random_.Chance(options_.upper_type_share);
    rec_.value.clear();
    if (feed_random_.Chance(0.5)) {
      // Upper case leaves an IPv4 value as it was, so such a repeat has the very same text.
      AppendUpper(rec_.value, earlier.value);
    } else {
      rec_.value = earlier.value;
    }
    rec_.revoke = earlier.revoke;
    // What is carried over is the revoke flag; a value first written with ADD comes back without
    // the member.
    rec_.instruction = rec_.revoke ? "REVOKE"sv : ""sv;
    FillAttributes(feed_random_);
  }

  // A ring once full: the first 4096 values are appended, the next one replaces slot 0, the
  // oldest, and the one after it slot 1.
  void Remember() {
    RecentValue entry{rec_.type, rec_.value, rec_.revoke};
    if (recent_.size() < kRecentValues) {
      recent_.push_back(std::move(entry));
    } else {
      recent_[next_recent_] = std::move(entry);
      next_recent_ = (next_recent_ + 1) % kRecentValues;
    }
  }

  // Needs rec_.type to be set already, since description, platforms, mobile action and file name
  // depend on it.
  void FillAttributes(Random& random) {
    FillSeverity(random);
    FillExpiration(random);
    FillDescription(random);
    FillTags(random);
    FillPlatforms(random);
    // Repeated entries act as weights: detect is drawn two times in four. kLevels in FillSeverity
    // works the same way.
    static constexpr std::array kActions{"detect"sv, "detect"sv, "prevent"sv, "no_action"sv};
    rec_.action = random.Pick(std::span<const std::string_view>(kActions));
    static constexpr std::array kMobileActions{"detect"sv, "no_action"sv, "prevent"sv};
    rec_.mobile_action = IsNetwork(rec_.type)
                             ? random.Pick(std::span<const std::string_view>(kMobileActions))
                             : ""sv;
    rec_.filename.clear();
    if (IsHash(rec_.type) && random.Chance(0.7)) {
      rec_.filename.append(random.Pick(words::kFileStems));
      rec_.filename.push_back('.');
      rec_.filename.append(random.Pick(words::kFileExtensions));
    }
    // One draw split into 90% true, 5% false and 5% null. The words go out unquoted as JSON
    // literals.
    double globally = random.Unit();
    rec_.applied_globally = globally < 0.9 ? "true"sv : globally < 0.95 ? "false"sv : "null"sv;
    rec_.host_groups_null = random.Chance(0.2);
  }

  void FillSeverity(Random& random) {
    rec_.has_severity = true;
    rec_.unknown_severity = random.Chance(options_.unknown_severity_share);
    if (rec_.unknown_severity) {
      static constexpr std::array kOdd{"severe"sv, "urgent"sv, "unknown"sv, ""sv, "none"sv};
      // One outcome more than the array has entries: 0 to 4 pick an odd word and 5 leaves the
      // member out. A missing severity thus counts as unknown, and differs from the empty string,
      // which is written.
      std::size_t pick = random.Below(kOdd.size() + 1);
      rec_.has_severity = pick < kOdd.size();
      rec_.severity = rec_.has_severity ? kOdd[pick] : ""sv;
      return;
    }
    static constexpr std::array kLevels{"informational"sv, "low"sv,     "low"sv,  "medium"sv,
                                        "medium"sv,        "medium"sv,  "high"sv, "high"sv,
                                        "high"sv,          "critical"sv};
    rec_.severity = random.Pick(std::span<const std::string_view>(kLevels));
    // A capital such as "High" is just a spelling variant and is not counted as unknown.
    if (random.Chance(0.05)) rec_.severity[0] = static_cast<char>(std::toupper(rec_.severity[0]));
  }

  void FillExpiration(Random& random) {
    // The shares are stacked into thresholds: 0.1 past, 0.2 near and 0.05 none put the limits at
    // 0.1, 0.3 and 0.35, and the remaining 65% lie in the far future.
    double point = random.Unit();
    double past = options_.past_expiration_share;
    double near = past + options_.near_expiration_share;
    double none = near + options_.no_expiration_share;
    milliseconds jitter(random.Below(1000));
    if (point < past) {
      rec_.expiration_kind = ExpirationKind::kPast;
      rec_.expiration = now_ - seconds(random.Between(kHour, 365 * kDay)) - jitter;
      rec_.expiration_form = random.Chance(0.1) ? static_cast<int>(random.Between(1, 5)) : 0;
    } else if (point < near) {
      // Under 70 hours ahead even after a layout drops the milliseconds.
      rec_.expiration_kind = ExpirationKind::kNear;
      rec_.expiration = now_ + seconds(random.Between(60, 69 * kHour)) + jitter;
      // Forms 4 and 5 stay out here because they lose the zone or the time of day. A time one
      // minute ahead written as a date alone would read as midnight and already be past.
      rec_.expiration_form = random.Chance(0.1) ? static_cast<int>(random.Between(1, 3)) : 0;
    } else if (point < none) {
      // rec_.expiration keeps its old value in this branch, so it may be read only after checking
      // the kind.
      rec_.expiration_kind = random.Chance(0.5) ? ExpirationKind::kAbsent : ExpirationKind::kNull;
    } else {
      // At least 96 hours ahead, so that a date-only layout still lies beyond 70 hours.
      rec_.expiration_kind = ExpirationKind::kFuture;
      rec_.expiration = now_ + seconds(random.Between(96 * kHour, 365 * kDay)) + jitter;
      rec_.expiration_form = random.Chance(0.1) ? static_cast<int>(random.Between(1, 5)) : 0;
    }
  }

  void FillDescription(Random& random) {
    rec_.description.clear();
    if (random.Chance(0.03)) {
      rec_.description = random.Pick(words::kAwkwardDescriptions);
      return;
    }
    // An empty description makes both writers omit the member.
    if (random.Chance(0.05)) return;  // no description
    rec_.description.append(random.Pick(words::kFamilies));
    rec_.description.push_back(' ');
    rec_.description.append(IsHash(rec_.type) ? random.Pick(words::kHashKinds)
                                              : random.Pick(words::kNetworkKinds));
    rec_.description.append(" observed in a ");
    rec_.description.append(random.Pick(words::kCampaigns));
    rec_.description.append(" campaign against the ");
    rec_.description.append(random.Pick(words::kSectors));
    rec_.description.append(" sector");
  }

  void FillTags(Random& random) {
    rec_.tags.clear();
    rec_.has_tags = !random.Chance(0.03);
    if (!rec_.has_tags) return;
    auto count = random.Between(1, 4);
    for (std::int64_t i = 0; i < count; ++i) rec_.tags.push_back(random.Pick(words::kTags));
    // Repeats one tag on purpose; the independent picks above can also collide. AppendTenantLine
    // removes such duplicates.
    if (random.Chance(0.1)) rec_.tags.push_back(rec_.tags[random.Below(rec_.tags.size())]);
  }

  void FillPlatforms(Random& random) {
    static constexpr std::array kDesktop{"windows"sv, "mac"sv, "linux"sv};
    static constexpr std::array kMobile{"android"sv, "ios"sv};
    rec_.platforms.clear();
    rec_.platforms_null = random.Chance(0.02);
    // The list stays empty here, and AppendFeedLine checks the flag first so that null is written
    // instead of an empty list.
    if (rec_.platforms_null) return;
    bool hash = IsHash(rec_.type);
    bool mobile_first = rec_.type == "all_subdomains";
    // Keeps each platform with a 70% chance, so it may add none: all three desktop ones drop out
    // in 0.3^3 = 2.7% of cases. The fallback below then supplies one.
    auto add_some = [&](std::span<const std::string_view> from) {
      for (auto platform : from) {
        if (random.Chance(0.7)) rec_.platforms.push_back(platform);
      }
    };
    if (mobile_first) {
      add_some(kMobile);
      if (random.Chance(0.2)) rec_.platforms.push_back("windows");
    } else {
      add_some(kDesktop);
      // Network types are always offered the mobile platforms, hashes in one case out of ten.
      if (!hash || random.Chance(0.1)) add_some(kMobile);
    }
    if (rec_.platforms.empty()) rec_.platforms.push_back(mobile_first ? "android"sv : "windows"sv);
    if (random.Chance(0.05)) rec_.platforms.push_back(rec_.platforms.front());
  }

  // The type is written without JSON escaping, here and in AppendTenantLine, so type names in the
  // options must not need any.
  void AppendType(std::string& out) {
    out.push_back('"');
    if (rec_.upper_type) {
      AppendUpper(out, rec_.type);
    } else {
      out.append(rec_.type);
    }
    out.push_back('"');
  }

  // One feed record, members in the order of the CSFALCONAPI format.
  void AppendFeedLine(std::string& out, Spoil spoil) {
    // Appends one object without a line ending, which Run adds. The action is always written
    // first, so each later member can bring its own leading comma whether or not the optional ones
    // before it appear.
    out.push_back('{');
    AppendKey(out, "action");
    AppendJsonString(out, rec_.action);
    out.push_back(',');
    AppendKey(out, "applied_globally");
    out.append(rec_.applied_globally);
    if (!rec_.description.empty()) {
      out.push_back(',');
      AppendKey(out, "description");
      AppendJsonString(out, rec_.description);
    }
    // Checked before the kind, so a spoiled line carries the unreadable text even when the record
    // has no expiration.
    if (spoil == Spoil::kUnreadableExpiration) {
      out.append(",\"expiration\":\"next tuesday\"");
    } else if (rec_.expiration_kind == ExpirationKind::kNull) {
      out.append(",\"expiration\":null");
    } else if (rec_.expiration_kind != ExpirationKind::kAbsent) {
      out.append(",\"expiration\":\"");
      AppendTime(out, rec_.expiration, rec_.expiration_form);
      out.push_back('"');
    }
    out.append(rec_.host_groups_null ? ",\"host_groups\":null" : ",\"host_groups\":[]");
    if (!rec_.filename.empty()) {
      out.append(",\"metadata\":{\"filename\":");
      AppendJsonString(out, rec_.filename);
      out.push_back('}');
    }
    if (!rec_.mobile_action.empty()) {
      out.append(",\"mobile_action\":");
      AppendJsonString(out, rec_.mobile_action);
    }
    out.append(",\"platforms\":");
    if (rec_.platforms_null) {
      out.append("null");
    } else {
      AppendStringList(out, rec_.platforms);
    }
    if (rec_.has_severity) {
      out.append(",\"severity\":");
      AppendJsonString(out, rec_.severity);
    }
    out.append(",\"source\":");
    AppendJsonString(out, options_.source);
    if (spoil == Spoil::kTagsAsString) {
      out.append(",\"tags\":\"phishing\"");
    } else if (rec_.has_tags) {
      out.append(",\"tags\":");
      AppendStringList(out, rec_.tags);
    }
    out.append(",\"type\":");
    AppendType(out);
    out.append(",\"value\":");
    AppendJsonString(out, rec_.value);
    if (!rec_.instruction.empty()) {
      out.append(",\"instructionFeeder\":");
      AppendJsonString(out, rec_.instruction);
    }
    out.push_back('}');
  }

  // Several cases overwrite rec_, but Run neither counts nor remembers the result, so these values
  // are never repeated and never reach the tenant.
  void AppendMalformed(std::string& out, std::int64_t index) {
    static constexpr std::array kNoise{
        "<html><body>502 Bad Gateway</body></html>"sv, "this is not JSON"sv,
        "[\"a list\", \"not an object\"]"sv,
        "{\"type\":\"domain\",\"value\":\"missing-brace.example\""sv,
        "{\"type\":\"domain\",\"value\":\"trailing-comma.example\",}"sv};
    switch (feed_random_.Below(5)) {
      case 0:
        return;  // an empty line
      case 1:
        out.append(feed_random_.Pick(std::span<const std::string_view>(kNoise)));
        return;
      case 2: {
        NewRecord(feed_random_, static_cast<std::uint64_t>(index));
        // The buffer may already hold text, so the cut is measured from where this line starts.
        std::size_t start = out.size();
        AppendFeedLine(out, Spoil::kNone);
        std::size_t length = out.size() - start;
        // At least the opening brace stays and at least the closing one goes: of 300 bytes, at
        // most 299 are kept.
        auto kept = feed_random_.Between(1, static_cast<std::int64_t>(length) - 1);
        out.resize(start + static_cast<std::size_t>(kept));
        return;
      }
      case 3:
        NewRecord(feed_random_, static_cast<std::uint64_t>(index));
        AppendFeedLine(out, Spoil::kTagsAsString);
        return;
      default:
        NewRecord(feed_random_, static_cast<std::uint64_t>(index));
        AppendFeedLine(out, Spoil::kUnreadableExpiration);
        return;
    }
  }

  // Reads rec_, so it must run before the next record is made. Types are counted under their
  // lower-case name even when the line shows them in upper case.
  void Count(bool duplicate) {
    ++summary_.records;
    ++summary_.by_type[std::string(rec_.type)];
    summary_.upper_type += rec_.upper_type;
    summary_.revoke += rec_.revoke;
    summary_.duplicates += duplicate;
    summary_.unknown_severity += rec_.unknown_severity;
    switch (rec_.expiration_kind) {
      case ExpirationKind::kPast:
        ++summary_.expiration_past;
        break;
      case ExpirationKind::kNear:
        ++summary_.expiration_near;
        break;
      case ExpirationKind::kFuture:
        ++summary_.expiration_future;
        break;
      default:
        ++summary_.expiration_none;
        break;
    }
  }

  // The record as a Falcon tenant holds it: valid severity and platforms, lower-case type, ids
  // and stamps, and its own expiration.
  void AppendTenantLine(std::string& out, bool from_feed) {
    // Drawing from feed_random_ here would make the feed depend on whether tenant output was
    // requested.
    Random& random = tenant_random_;
    bool owned = random.Chance(options_.tenant_owned_share);
    bool expired = random.Chance(options_.tenant_expired_share);
    ++summary_.tenant;
    summary_.tenant_owned += owned;
    summary_.tenant_other_source += !owned;
    summary_.tenant_expired += expired;
    if (from_feed) {
      ++summary_.tenant_overlap;
      summary_.tenant_overlap_owned += owned;
      summary_.tenant_overlap_revoked += rec_.revoke;
    }
    out.append("{\"id\":\"");
    for (int i = 0; i < 4; ++i) AppendHex(out, random.Next(), 16);
    out.append("\",\"type\":\"");
    out.append(rec_.type);
    out.append("\",\"value\":");
    AppendJsonString(out, rec_.value);
    out.append(",\"source\":");
    AppendJsonString(out, owned ? std::string_view(kOwnSource) : random.Pick(words::kOtherSources));
    out.append(",\"action\":");
    AppendJsonString(out, rec_.action);
    if (!rec_.mobile_action.empty()) {
      out.append(",\"mobile_action\":");
      AppendJsonString(out, rec_.mobile_action);
    }
    out.append(",\"severity\":");
    // The replacement also covers the empty and missing severities, so there is a first letter to
    // lower; "High" becomes "high".
    std::string severity = rec_.unknown_severity ? "medium" : rec_.severity;
    severity[0] = static_cast<char>(std::tolower(severity[0]));
    AppendJsonString(out, severity);
    if (!rec_.description.empty()) {
      out.append(",\"description\":");
      AppendJsonString(out, rec_.description);
    }
    if (!rec_.filename.empty()) {
      out.append(",\"metadata\":{\"filename\":");
      AppendJsonString(out, rec_.filename);
      out.push_back('}');
    }
    out.append(",\"platforms\":");
    // Chosen by type alone, because rec_.platforms may be empty or hold duplicates.
    AppendStringList(out, rec_.type == "all_subdomains"
                              ? std::span<const std::string_view>(kMobilePlatforms)
                              : std::span<const std::string_view>(kDesktopPlatforms));
    out.append(",\"host_groups\":[],\"applied_globally\":true,\"tags\":");
    // Keeps the first occurrence of each tag in order. A record without tags gives an empty list
    // here, where the feed line omits the member.
    std::vector<std::string_view> tags;
    for (auto tag : rec_.tags) {
      if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    }
    AppendStringList(out, tags);
    // At least a day back, which keeps the bound for the modification time below above zero. For a
    // record created two days ago that bound is 172800 seconds, so the change falls before now_.
    Millis created = now_ - seconds(random.Between(kDay, 400 * kDay));
    // The tenant's expiration is drawn on its own and may disagree with that of the feed line for
    // the same value.
    if (expired) {
      out.append(",\"expiration\":\"");
      AppendTime(out, now_ - seconds(random.Between(kHour, 60 * kDay)), 1);
      out.append("\",\"expired\":true");
    } else if (random.Chance(0.9)) {
      out.append(",\"expiration\":\"");
      AppendTime(out, now_ + seconds(random.Between(kDay, 180 * kDay)), 1);
      out.append("\",\"expired\":false");
    } else {
      out.append(",\"expired\":false");
    }
    out.append(",\"deleted\":false,\"from_parent\":false,\"created_on\":\"");
    AppendStamp(out, created, static_cast<std::int64_t>(random.Below(1000000)));
    out.append("\",\"created_by\":\"");
    out.append(api_client_);
    out.append("\",\"modified_on\":\"");
    Millis modified = created + seconds(random.Below(static_cast<std::uint64_t>(
                                    duration_cast<seconds>(now_ - created).count())));
    AppendStamp(out, modified, static_cast<std::int64_t>(random.Below(1000000)));
    out.append("\",\"modified_by\":\"");
    out.append(api_client_);
    // Tenant lines bring their own newline, unlike feed lines, and the last one has it too.
    out.append("\"}\n");
  }

  static constexpr std::array kDesktopPlatforms{"windows"sv, "mac"sv, "linux"sv};
  static constexpr std::array kMobilePlatforms{"android"sv, "ios"sv};

  const GeneratorOptions& options_;
  Random feed_random_;
  Random tenant_random_;
  Millis now_;
  // Fixed for the whole run, as uniqueness needs: IPv4 uses the low 32 bits, IPv6 the high 32 and
  // domain-like names the low 40.
  std::uint64_t salt_;
  std::vector<double> cumulative_;
  std::string api_client_;
  Record rec_;
  std::vector<RecentValue> recent_;
  std::size_t next_recent_ = 0;
  GeneratorSummary summary_;
};

}  // namespace

std::string GeneratorSummary::ToJson() const {
  // ordered_json keeps the members in the order listed here; the plain json type would sort them
  // by name.
  nlohmann::ordered_json json{{"lines", lines},
                              {"records", records},
                              {"distinct_values", distinct_values},
                              {"malformed", malformed},
                              {"by_type", by_type},
                              {"upper_type", upper_type},
                              {"revoke", revoke},
                              {"duplicates", duplicates},
                              {"crlf", crlf},
                              {"expiration_past", expiration_past},
                              {"expiration_near", expiration_near},
                              {"expiration_future", expiration_future},
                              {"expiration_none", expiration_none},
                              {"unknown_severity", unknown_severity},
                              {"tenant", tenant},
                              {"tenant_owned", tenant_owned},
                              {"tenant_other_source", tenant_other_source},
                              {"tenant_expired", tenant_expired},
                              {"tenant_overlap", tenant_overlap},
                              {"tenant_overlap_owned", tenant_overlap_owned},
                              {"tenant_overlap_revoked", tenant_overlap_revoked}};
  return json.dump();
}

// What varies between runs comes from the options, including the seed and the current time, so
// fixing both makes a run repeatable. The generator lives just for this call, which is why it can
// hold the options by reference.
GeneratorSummary GenerateFeed(const GeneratorOptions& options, OutputFile& feed,
                              OutputFile* tenant) {
  return Generator(options).Run(feed, tenant);
}

}  // namespace zorvik_sim
