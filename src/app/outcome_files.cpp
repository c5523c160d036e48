/*
 * Turns the figures of a finished run into two texts, a JSON summary and a Prometheus exposition,
 * and puts each on disk through a temporary file and a rename. WriteOutcomeFiles drives this: it
 * reads the clock once and gives the same OutcomeFigures to SummaryJson and MetricsText, so both
 * describe the same end time. The helpers come in separate sets because the two formats escape
 * text and spell non-finite numbers differently. A failed write is logged and goes no further, so
 * one file failing does not stop the other.
 */
#include "app/outcome_files.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "json/date_time.h"
#include "json/string.h"
#include "platform/platform.h"

namespace zf::app {
namespace {

constexpr std::string_view kPrefix = "zorvik_feeder_";

// The metric prefixes of each phase of the run, as the status report names its counters.
struct PhasePrefixes {
  int number;
  std::array<std::string_view, 2> prefixes;
};
// Phase 2 needs both spellings: a name starting with "updates_" does not start with "update_", as
// the "s" stands where the underscore would be. Phase 0 has no entry because PhaseCountersJson
// handles it separately.
constexpr std::array<PhasePrefixes, 4> kPhasePrefixes = {{
    {1, {"expired_", ""}},
    {2, {"updates_", "update_"}},
    {3, {"add_", ""}},
    {4, {"d99_", ""}},
}};

bool InPhase(int phase, std::string_view name) {
  for (const auto& entry : kPhasePrefixes) {
    if (entry.number != phase) continue;
    for (std::string_view prefix : entry.prefixes) {
      // An empty slot has to be skipped, because starts_with is true of every name for an empty
      // prefix and would pull all counters into the phase.
      if (!prefix.empty() && name.starts_with(prefix)) return true;
    }
  }
  return false;
}

double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

double UnixSeconds(Clock::TimePoint time) { return Seconds(time.time_since_epoch()); }

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  json::AppendJsonEscaped(out, text);
  out += '"';
  return out;
}

// A JSON number; NaN and infinities, which JSON cannot hold, as null.
std::string Number(double value) {
  if (!std::isfinite(value)) return "null";
  return fmt::format("{}", value);
}

std::string MetricJson(const crowdstrike::MetricValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The branch is chosen at compile time for each type the variant can hold, so a type added
        // there must be one that fmt can format or get a branch of its own.
        if constexpr (std::is_same_v<T, std::string>) {
          return Quoted(v);
        } else if constexpr (std::is_floating_point_v<T>) {
          return Number(static_cast<double>(v));
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

// A number for the exposition format; nothing for text.
std::optional<std::string> MetricSample(const crowdstrike::MetricValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          // Text has no numeric value to expose, so MetricsText leaves such an entry out;
          // SummaryJson still carries it.
          return std::nullopt;
        } else if constexpr (std::is_floating_point_v<T>) {
          const double d = static_cast<double>(v);
          // Unlike JSON, the exposition format has spellings for these values, and they differ
          // from the "nan" and "inf" that fmt would write.
          if (std::isnan(d)) return "NaN";
          if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
          return fmt::format("{}", d);
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

template <class Map>
std::string ObjectJson(const Map& entries) {
  std::string out = "{";
  for (const auto& [name, value] : entries) {
    // The text holds just the opening brace until the first entry, so a length above 1 means a
    // comma is due.
    if (out.size() > 1) out += ',';
    out += Quoted(name);
    out += ':';
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, crowdstrike::MetricValue>) {
      out += MetricJson(value);
    } else {
      out += fmt::format("{}", value);
    }
  }
  out += '}';
  return out;
}

// Phase 0 takes its three feed-line counts from the run record; other phases pick the status
// report's metrics by name prefix. A phase without an entry in kPhasePrefixes, or without matching
// metrics, gives "{}". The ordered maps put the counters in name order.
std::string PhaseCountersJson(const OutcomeFigures& f, int phase) {
  if (phase == 0) {
    std::map<std::string, std::int64_t> counts;
    for (std::string_view name :
         {outcome::kFeedLinesRead, outcome::kFeedLinesInvalid, outcome::kFeedLinesStored}) {
      counts.emplace(std::string(name), f.record.Get(name));
    }
    return ObjectJson(counts);
  }
  std::map<std::string, crowdstrike::MetricValue> counts;
  for (const auto& [name, value] : f.metrics.Entries()) {
    if (InPhase(phase, name)) counts.emplace(name, value);
  }
  return ObjectJson(counts);
}

double RateLimitWaitSeconds(const OutcomeFigures& f) { return Seconds(f.waited_for_429); }

// A name of the exposition format: letters, digits, "_" and ":", not starting with a digit.
std::string MetricName(std::string_view name) {
  // Starting with the prefix also keeps a leading digit legal: "9-a" becomes "zorvik_feeder_9_a".
  std::string out(kPrefix);
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':';
    out += ok ? c : '_';
  }
  return out;
}

// Escapes the three characters that have a meaning inside a quoted label value. The backslash is
// one of them, since an original backslash would otherwise be read as the start of an escape.
std::string LabelValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Collects the exposition text in call order. The format wants a family's samples together after
// its HELP and TYPE lines, so call Family once, then Sample for each value, before starting the
// next family; Gauge does both for a single unlabelled sample. Names are passed without kPrefix,
// and labels with their braces.
class Exposition {
 public:
  // Starts a metric family: its help and type lines.
  void Family(std::string_view name, std::string_view help) {
    out_ += fmt::format("# HELP {}{} {}\n# TYPE {}{} gauge\n", kPrefix, name, help, kPrefix, name);
  }
  void Sample(std::string_view name, std::string_view labels, std::string_view value) {
    out_ += fmt::format("{}{}{} {}\n", kPrefix, name, labels, value);
  }
  void Gauge(std::string_view name, std::string_view help, std::string_view value) {
    Family(name, help);
    Sample(name, "", value);
  }
  std::string& text() { return out_; }

 private:
  std::string out_;
};

void LogWrite(logging::Logger& log, const Status& written) {
  if (!written) log.Error(written.error().message());
}

}  // namespace

// Builds the document by hand in a fixed key order, as one line ending in a newline. Strings pass
// through Quoted and floating-point values through Number, so the pieces can be joined without
// further escaping.
std::string SummaryJson(const OutcomeFigures& f) {
  const auto error = f.record.error();
  std::string out = "{";
  // Two fixed decimals keep a trailing zero: 1.3 is written as "1.30".
  out += fmt::format("\"version\":{}", Quoted(fmt::format("{:.2f}", config::kVersionNumber)));
  out += fmt::format(",\"mode\":{}", Quoted(f.record.mode()));
  out += fmt::format(",\"start\":{}", Quoted(json::FormatUtcSeconds(f.record.start())));
  out += fmt::format(",\"end\":{}", Quoted(json::FormatUtcSeconds(f.end)));
  out += fmt::format(",\"durationSeconds\":{}", Number(Seconds(f.end - f.record.start())));
  out += fmt::format(",\"exitCode\":{}", f.exit_code);
  out += fmt::format(",\"error\":{}", error ? Quoted(*error) : "null");

  out += ",\"phases\":[";
  bool first = true;
  for (const auto& phase : f.record.Phases(f.end)) {
    if (!first) out += ',';
    first = false;
    out += fmt::format(
        "{{\"phase\":{},\"name\":{},\"start\":{},\"durationSeconds\":{},\"counters\":{}}}",
        phase.number, Quoted(phase.name), Quoted(json::FormatUtcSeconds(phase.start)),
        Number(Seconds(phase.duration)), PhaseCountersJson(f, phase.number));
  }
  out += "]";

  out += fmt::format(",\"counters\":{}", ObjectJson(f.metrics.Entries()));

  out += ",\"requests\":[";
  // The flag is shared with the phases array; without this reset the first request after a
  // non-empty phase list would be preceded by a comma.
  first = true;
  for (const auto& [key, count] : f.requests.Counts()) {
    if (!first) out += ',';
    first = false;
    out += fmt::format("{{\"endpoint\":{},\"class\":{},\"count\":{}}}", Quoted(key.first),
                       Quoted(key.second), count);
  }
  out += "]";

  out += fmt::format(",\"rateLimit\":{{\"responses429\":{},\"waitSeconds\":{}}}",
                     f.too_many_requests, Number(RateLimitWaitSeconds(f)));
  out += fmt::format(
      ",\"feed\":{{\"linesRead\":{},\"linesInvalid\":{},\"linesStored\":{},"
      "\"bytesDownloaded\":{}}}",
      f.record.Get(outcome::kFeedLinesRead), f.record.Get(outcome::kFeedLinesInvalid),
      f.record.Get(outcome::kFeedLinesStored), f.record.Get(outcome::kFeedBytesDownloaded));
  out += fmt::format(",\"refused\":{}", ObjectJson(f.refusals.Counts()));
  out += "}\n";
  return out;
}

// Times and lengths are printed with three fixed decimals, so 12.3456 seconds becomes "12.346",
// while SummaryJson writes its durations in full.
std::string MetricsText(const OutcomeFigures& f) {
  Exposition e;
  const std::string mode = f.record.mode();
  e.Family("info", "Version and mode of the last run (always 1).");
  e.Sample(
      "info",
      fmt::format("{{version=\"{:.2f}\",mode=\"{}\"}}", config::kVersionNumber, LabelValue(mode)),
      "1");
  e.Gauge("last_run_timestamp_seconds", "Time the last run ended, in seconds since the epoch.",
          fmt::format("{:.3f}", UnixSeconds(f.end)));
  e.Gauge("last_run_start_timestamp_seconds",
          "Time the last run started, in seconds since the epoch.",
          fmt::format("{:.3f}", UnixSeconds(f.record.start())));
  e.Gauge("last_run_success", "1 when the last run ended with exit code 0, otherwise 0.",
          f.exit_code == 0 ? "1" : "0");
  e.Gauge("last_run_exit_code", "Exit code of the last run.", fmt::format("{}", f.exit_code));
  e.Gauge("last_run_duration_seconds", "Length of the last run in seconds.",
          fmt::format("{:.3f}", Seconds(f.end - f.record.start())));

  // Samples of one family must stand together, so the phases are walked once for the starts and
  // again for the lengths. With no phases both headings are left out too.
  const auto phases = f.record.Phases(f.end);
  if (!phases.empty()) {
    e.Family("phase_start_timestamp_seconds",
             "Start of each phase of the last run, in seconds since the epoch.");
    for (const auto& p : phases) {
      e.Sample("phase_start_timestamp_seconds",
               fmt::format("{{phase=\"{}\",name=\"{}\"}}", p.number, LabelValue(p.name)),
               fmt::format("{:.3f}", UnixSeconds(p.start)));
    }
    e.Family("phase_duration_seconds", "Length of each phase of the last run in seconds.");
    for (const auto& p : phases) {
      e.Sample("phase_duration_seconds",
               fmt::format("{{phase=\"{}\",name=\"{}\"}}", p.number, LabelValue(p.name)),
               fmt::format("{:.3f}", Seconds(p.duration)));
    }
  }

  for (const auto& [name, value] : f.metrics.Entries()) {
    auto sample = MetricSample(value);
    if (!sample) continue;
    const std::string full = MetricName(name);
    // Gauge adds the prefix again, so it is cut off here: "add-x" becomes "zorvik_feeder_add_x"
    // and then "add_x". The view points into full, which lives to the end of this pass.
    const std::string_view short_name = std::string_view(full).substr(kPrefix.size());
    e.Gauge(short_name, fmt::format("Counter {} of the last run's status report.", name), *sample);
  }

  const auto requests = f.requests.Counts();
  e.Family("requests", "HTTP requests of the last run by endpoint and status class.");
  for (const auto& [key, count] : requests) {
    e.Sample("requests",
             fmt::format("{{endpoint=\"{}\",class=\"{}\"}}", LabelValue(key.first),
                         LabelValue(key.second)),
             fmt::format("{}", count));
  }
  e.Gauge("rate_limited_responses", "HTTP 429 answers Falcon gave the last run.",
          fmt::format("{}", f.too_many_requests));
  e.Gauge("rate_limit_wait_seconds", "Time the last run waited after HTTP 429 answers.",
          fmt::format("{:.3f}", RateLimitWaitSeconds(f)));
  e.Gauge("feed_lines_read", "Feed lines read by the last run.",
          fmt::format("{}", f.record.Get(outcome::kFeedLinesRead)));
  e.Gauge("feed_lines_invalid", "Feed lines the last run could not read as an indicator.",
          fmt::format("{}", f.record.Get(outcome::kFeedLinesInvalid)));
  e.Gauge("feed_lines_stored", "Distinct feed indicators the last run held after loading.",
          fmt::format("{}", f.record.Get(outcome::kFeedLinesStored)));
  e.Gauge("feed_bytes_downloaded", "Bytes of feed the last run downloaded.",
          fmt::format("{}", f.record.Get(outcome::kFeedBytesDownloaded)));
  e.Family("refused_indicators",
           "Indicators the last run did not write or dropped, by the counter that counts them.");
  for (const auto& [counter, count] : f.refusals.Counts()) {
    e.Sample("refused_indicators", fmt::format("{{counter=\"{}\"}}", LabelValue(counter)),
             fmt::format("{}", count));
  }
  // The member text() returns an lvalue reference, so without the move the whole text would be
  // copied.
  return std::move(e.text());
}

Status WriteFileAtomically(const std::string& path, std::string_view content) {
  namespace fs = std::filesystem;
  const fs::path target = platform::FsPath(path);
  // The temporary name is the target's path plus a suffix, not a name in the system's temporary
  // directory, because a rename can fail across file systems.
  fs::path temp = target;
  // A name of its own: another run writing the same file at once keeps its own temporary.
  temp += fmt::format(".{}.tmp", std::chrono::steady_clock::now().time_since_epoch().count());
  auto failed = [&](std::string reason) -> Status {
    // A separate error code keeps the removal from throwing, and a failure to remove from hiding
    // the reason being reported.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return Fail(fmt::format("could not write {}: {}", path, reason));
  };
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return failed("cannot create " + platform::PathText(temp));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so an error such as a full disk may show up only now. The check
    // has to follow it, since the destructor would drop that error silently.
    out.close();
    if (!out) return failed("cannot write " + platform::PathText(temp));
  }
  std::error_code error;
  fs::rename(temp, target, error);
  if (error) return failed(error.message());
  return {};
}

void OpenRejectsFile(sync::Context& ctx) {
  if (ctx.settings.rejects_file.empty()) return;
  if (auto opened = ctx.refusals.OpenFile(ctx.settings.rejects_file); !opened) {
    ctx.log.Error(opened.error().message());
  }
}

void WriteOutcomeFiles(sync::Context& ctx, int exit_code) {
  const config::Settings& s = ctx.settings;
  // Asked before the early return, so a failed rejects file is reported even when neither output
  // file is configured.
  if (auto failed = ctx.refusals.WriteError()) {
    ctx.log.Error(fmt::format("could not write rejects file: {}", failed->message()));
  }
  if (s.summary_file.empty() && s.metrics_file.empty()) return;
  const OutcomeFigures figures{ctx.record,       ctx.metrics,     ctx.refusals,
                               ctx.rest.tally(), ctx.clock.Now(), exit_code};
  if (!s.summary_file.empty()) {
    LogWrite(ctx.log, WriteFileAtomically(s.summary_file, SummaryJson(figures)));
  }
  if (!s.metrics_file.empty()) {
    LogWrite(ctx.log, WriteFileAtomically(s.metrics_file, MetricsText(figures)));
  }
}

}  // namespace zf::app
