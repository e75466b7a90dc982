/*
 * Words a notification in three forms: a line for people, a JSON body and environment variables.
 * SummaryLine, Payload and Variables each look at pairEvent first and take the pair's form when it
 * is set, otherwise the job's. Nothing is kept between calls.
 */
#include "notify/payload.h"

#include <string_view>

#include "models/job_json.h"

namespace tidewell::notify {
namespace {

constexpr size_t kMaxErrorInSummary = 300;

// At most `limit` bytes, cut before a UTF-8 continuation byte, with "…"
// when anything was cut.
std::string Shortened(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // The index is in range because the text is longer than the limit. With limit 300 and a two-byte
  // character at bytes 299 and 300, byte 300 is a continuation byte, so end steps back to 299 and
  // the whole character goes. The ellipsis comes on top of the limit.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "\u2026";
}

// An unknown status is returned as it is, as a view of the caller's string, which must outlive the
// result.
std::string_view Outcome(std::string_view status) {
  if (status == "failed") return "failed";
  if (status == "cancelled") return "was cancelled";
  if (status == "success") return "succeeded";
  return status;
}

std::string PairName(const Notification& n) {
  if (n.pairName) return "\"" + OneLine(*n.pairName) + "\"";
  return std::to_string(n.job.SyncPairID);
}

// Empty stands for "never succeeded"; the summary tests for that, and the variables pass it on.
std::string LastSuccessText(const PairEvent& e) {
  return e.LastSuccess ? FormatRfc3339(*e.LastSuccess) : std::string();
}

std::string PairSummaryLine(const Notification& n, const PairEvent& e) {
  std::string line = "Tidewell: sync pair " + PairName(n);
  const std::string last = LastSuccessText(e);
  if (e.Event == kEventPairStale) {
    line += " is stale: no success for " + std::to_string(e.StaleAfterHours) + " hours";
    line += last.empty() ? " (it has never succeeded)" : " (last success " + last + ")";
  } else {
    line += " has recovered";
    if (!last.empty()) line += " (last success " + last + ")";
  }
  return line;
}

Json PairPayload(const Notification& n, const PairEvent& e) {
  Json pair = Json::object();
  pair["id"] = n.job.SyncPairID;
  // The name goes out unchanged here; only the summary text flattens it with OneLine.
  pair["name"] = n.pairName ? Json(*n.pairName) : Json(nullptr);
  Json out = Json::object();
  out["text"] = PairSummaryLine(n, e);
  out["event"] = e.Event;
  out["sync_pair"] = std::move(pair);
  out["last_success"] = e.LastSuccess ? Json(FormatRfc3339(*e.LastSuccess)) : Json(nullptr);
  out["stale_after_hours"] = e.StaleAfterHours;
  return out;
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Replaced one for one, so a CR LF pair inside the text leaves two blanks.
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  const size_t begin = out.find_first_not_of(' ');
  // Text of nothing but blanks ends here; substr would throw on npos.
  if (begin == std::string::npos) return {};
  // For a tab, "docs", a blank and a line break, begin is 1 and the last non-blank is 4, so 4
  // characters are taken.
  return out.substr(begin, out.find_last_not_of(' ') - begin + 1);
}

std::string SummaryLine(const Notification& n) {
  if (n.pairEvent) return PairSummaryLine(n, *n.pairEvent);
  std::string line = "Tidewell: sync pair ";
  if (n.pairName) {
    line += "\"" + OneLine(*n.pairName) + "\"";
  } else {
    line += std::to_string(n.job.SyncPairID);
  }
  line += " ";
  line += Outcome(n.job.Status);
  if (n.job.ErrorCode && !n.job.ErrorCode->empty()) line += " (" + *n.job.ErrorCode + ")";
  // Flattened before it is cut, so blanks trimmed from the ends do not use up the limit.
  if (!n.error.empty()) line += ": " + Shortened(OneLine(n.error), kMaxErrorInSummary);
  return line;
}

Json Payload(const Notification& n) {
  if (n.pairEvent) return PairPayload(n, *n.pairEvent);
  Json pair = Json::object();
  pair["id"] = n.job.SyncPairID;
  pair["name"] = n.pairName ? Json(*n.pairName) : Json(nullptr);
  Json out = Json::object();
  out["text"] = SummaryLine(n);
  out["event"] = "job." + n.job.Status;
  out["job"] = models::ToJson(n.job);
  out["sync_pair"] = std::move(pair);
  return out;
}

// The message is the job's own ErrorMessage, neither flattened nor cut, while SummaryLine quotes
// Notification::error. A missing code or message gives a variable that is set but empty.
std::vector<std::pair<std::string, std::string>> JobVariables(const models::Job& job,
                                                              const std::string& pairName) {
  return {
      {"TIDEWELL_JOB_ID", std::to_string(job.ID)},
      {"TIDEWELL_JOB_STATUS", job.Status},
      {"TIDEWELL_ERROR_CODE", job.ErrorCode.value_or("")},
      {"TIDEWELL_ERROR_MESSAGE", job.ErrorMessage.value_or("")},
      {"TIDEWELL_SYNC_PAIR_ID", std::to_string(job.SyncPairID)},
      {"TIDEWELL_SYNC_PAIR_NAME", pairName},
      {"TIDEWELL_TRIGGER", job.TriggerType},
  };
}

}  // namespace tidewell::notify

namespace tidewell::notify {

std::vector<std::pair<std::string, std::string>> Variables(const Notification& n) {
  if (!n.pairEvent) return JobVariables(n.job, n.pairName.value_or(""));
  // TIDEWELL_EVENT is set for pair events only, so a command can tell the two kinds apart by it.
  return {
      {"TIDEWELL_EVENT", n.pairEvent->Event},
      {"TIDEWELL_SYNC_PAIR_ID", std::to_string(n.job.SyncPairID)},
      {"TIDEWELL_SYNC_PAIR_NAME", n.pairName.value_or("")},
      {"TIDEWELL_LAST_SUCCESS", LastSuccessText(*n.pairEvent)},
  };
}

}  // namespace tidewell::notify
