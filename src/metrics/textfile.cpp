/*
 * Builds the Prometheus text for a Snapshot by appending to one string, with no I/O and no state
 * kept between calls. RenderTextfile writes the metric families in a fixed order. Those with at
 * most one sample per pair go through PairFamily, while the run status and job count families loop
 * on their own. Label values pass through Label into EscapeLabelValue, which relies on Utf8Length
 * to step over whole sequences. Metric names and help texts are appended as they stand.
 */
#include "metrics/textfile.h"

#include <chrono>
#include <functional>

namespace tidewell::metrics {
namespace {

// The length of the UTF-8 sequence that starts `text`, 0 when none does.
size_t Utf8Length(std::string_view text) {
  // Plain char may be signed, and a byte such as 0xE2 would then compare as negative and pass for
  // ASCII below.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](size_t i) { return i < text.size() && (b(i) & 0xC0) == 0x80; };
  // Reads the first byte unchecked, so `text` must not be empty; EscapeLabelValue calls this only
  // while bytes remain.
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  // The range starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII. They,
  // and stray continuation bytes, fall through to the final 0.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && b(1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

int64_t UnixSeconds(Time t) {
  // floor rounds down on both sides of the epoch: half a second before it gives -1, where a
  // truncating cast would give 0.
  return static_cast<int64_t>(
      std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Sample(std::string& out, std::string_view name, std::string_view labels, int64_t value) {
  out.append(name).append("{").append(labels).append("} ").append(std::to_string(value));
  out.push_back('\n');
}

std::string Label(std::string_view key, std::string_view value) {
  return std::string(key) + "=\"" + EscapeLabelValue(value) + "\"";
}

// One sample per pair for which `value` gives one.
void PairFamily(std::string& out, const Snapshot& s, std::string_view name, std::string_view type,
                std::string_view help,
                const std::function<std::optional<int64_t>(const PairMetrics&)>& value) {
  Family(out, name, type, help);
  for (const PairMetrics& p : s.Pairs) {
    // Tests whether a value is present, not whether it is nonzero, so a duration of 0 still gets
    // its sample.
    if (auto v = value(p)) Sample(out, name, Label("pair", p.Name), *v);
  }
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  while (!value.empty()) {
    const size_t n = Utf8Length(value);
    if (n == 0) {
      // Only one byte is dropped, so decoding resumes at the very next one. The bytes E2 82 41
      // become two replacement characters and then "A", rather than losing the "A".
      out.append("\uFFFD");
      value.remove_prefix(1);
      continue;
    }
    // Looking at the first byte is enough: a longer sequence starts at 0xC2 or above and can't
    // match the ASCII characters below.
    const char c = value.front();
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '"') {
      out.append("\\\"");
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.append(value.substr(0, n));
    }
    value.remove_prefix(n);
  }
  return out;
}

std::string RenderTextfile(const Snapshot& s) {
  std::string out;
  out.reserve(256 + s.Pairs.size() * 600);
  PairFamily(out, s, "tidewell_sync_pair_last_success_timestamp_seconds", "gauge",
             "Unix time at which the sync pair's last successful run ended.",
             [](const PairMetrics& p) -> std::optional<int64_t> {
               if (!p.LastSuccess) return std::nullopt;
               return UnixSeconds(*p.LastSuccess);
             });

  constexpr std::string_view kStatusName = "tidewell_sync_pair_last_run_status";
  Family(out, kStatusName, "gauge",
         "1 for the final status of the sync pair's newest finished job, 0 for the others.");
  for (const PairMetrics& p : s.Pairs) {
    if (!p.LastStatus) continue;
    const std::string pair = Label("pair", p.Name);
    // Every known status gets a sample, so a pair whose job failed yields 0, 1, 0. A status
    // outside kStatuses would yield three zeros.
    for (std::string_view status : kStatuses) {
      Sample(out, kStatusName, pair + "," + Label("status", status),
             *p.LastStatus == status ? 1 : 0);
    }
  }

  PairFamily(out, s, "tidewell_sync_pair_last_duration_seconds", "gauge",
             "How long the sync pair's newest finished job ran.",
             [](const PairMetrics& p) { return p.LastDurationSeconds; });
  PairFamily(out, s, "tidewell_sync_pair_last_bytes_sent", "gauge",
             "Bytes the sync pair's newest finished job sent, as rsync reported them.",
             [](const PairMetrics& p) { return p.LastBytesSent; });

  constexpr std::string_view kJobsName = "tidewell_jobs_total";
  Family(out, kJobsName, "counter", "Jobs that ended, by final status.");
  for (const auto& [status, count] : s.JobsByStatus) {
    Sample(out, kJobsName, Label("status", status), count);
  }

  PairFamily(out, s, "tidewell_sync_pair_stale", "gauge",
             "1 while the sync pair has gone longer without a success than its limit.",
             [](const PairMetrics& p) -> std::optional<int64_t> { return p.Stale ? 1 : 0; });
  return out;
}

}  // namespace tidewell::metrics
