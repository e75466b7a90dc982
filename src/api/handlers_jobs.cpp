#include "api/handlers_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/bound_route.h"
#include "api/request_decode.h"
#include "api/response.h"
#include "api/row_lookup.h"
#include "common/system_error.h"
#include "common/time.h"
#include "common/unicode.h"
#include "common/unique_fd.h"
#include "models/job_json.h"
#include "models/job_log.h"
#include "models/job_vocabulary.h"
#include "syncengine/engine.h"

namespace tidewell::api {

namespace {

constexpr int64_t kDefaultPageSize = 50;
constexpr int64_t kMaxPageSize = 100;
constexpr int64_t kDefaultLogPage = 1000;
// Asked for when rebuilding a download from the stored lines; the
// repository caps it at its own page limit.
constexpr int64_t kDownloadLines = 100000;

// A query parameter read as a decimal 64-bit integer; nullopt when absent or
// not a number.
std::optional<int64_t> QueryInt(const http::Request& req, std::string_view name) {
  auto text = req.Query(name);
  if (!text) return std::nullopt;
  return ParseID(*text);
}

// A from/to bound: the instant an RFC 3339 text names, whatever its offset.
std::optional<Time> QueryTime(const http::Request& req, std::string_view name) {
  auto text = req.Query(name);
  if (!text) return std::nullopt;
  auto t = ParseRfc3339(*text);
  if (!t) return std::nullopt;
  return *t;
}

// The log file of job `jobId` opened for sending, or an error. The logs
// folder is opened without following a link, and the file relative to that
// descriptor, so that neither may be a symbolic link (a transfer whose
// destination is the data folder can put one in either place). Only a
// regular file: a FIFO or a device is opened without waiting or becoming a
// terminal's owner, then refused.
Result<os::UniqueFd> OpenLogFile(const std::string& logsDir, int64_t jobId) {
  const os::UniqueFd dir(::open(logsDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return Fail(os::SystemError("open", logsDir, errno));
  const std::string name = config::JobLogName(jobId);
  const std::string path = logsDir + "/" + name;
  os::UniqueFd file(
      ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return Fail(os::SystemError("open", path, errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Fail(os::SystemError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(path + " is not a regular file");
  return file;
}

bool Cancellable(std::string_view status) { return models::IsUnfinishedStatus(status); }

// The trimmed "reason" of a cancel body, or the default message. Only a
// body with a declared length above zero is read; one that is not a JSON
// object with a text reason is ignored.
std::string CancelReason(const http::Request& req) {
  std::string reason;
  if (req.contentLength && *req.contentLength > 0) {
    if (auto body = JsonObjectReader::Parse(req.body)) {
      std::string text = body->String("reason");
      if (body->ok()) reason = unicode::TrimWhiteSpace(text);
    }
  }
  if (reason.empty()) reason = syncengine::kMessageCancelledUser;
  return reason;
}

// Loads the job named by {id}, or writes the answer for a bad id or a failed
// read ("job not found" for a missing one) and gives nullopt.
std::optional<models::Job> LoadJob(db::DB& db, http::Request& req, http::Response& res) {
  return LoadByPathID(req, res, "job",
                      [&db](int64_t id) { return models::JobRepository(db).GetByID(id); });
}

}  // namespace

Json jobWithStatsToResp(const models::JobWithStats& job) {
  Json out = models::ToJson(job);
  if (job.DurationSeconds) out["duration_seconds"] = *job.DurationSeconds;
  out["log_line_count"] = job.LogLineCount;
  return out;
}

void JobHandler::TriggerRun(http::Request& req, http::Response& res) {
  auto pairId = PathID(req, res);
  if (!pairId) return;
  if (engine_ == nullptr) return writeError(res, 500, "engine not available");
  auto jobId = engine_->CreateJob(*pairId, models::kTriggerManual);
  if (!jobId) return writeError(res, 500, "failed to create job");

  // The run ends by itself, through a cancel or at shutdown, not when this
  // request ends. Its outcome is the job's own business, visible through the
  // job.
  if (!engine_->Launch(*jobId, *pairId)) return writeError(res, 500, "internal server error");

  auto created = models::JobRepository(*db_).GetByID(*jobId);
  if (!created) return writeError(res, 500, "internal server error");
  writeJSON(res, models::ToJson(*created), 201);
}

void JobHandler::List(http::Request& req, http::Response& res) const {
  int64_t limit = QueryInt(req, "limit").value_or(kDefaultPageSize);
  if (limit < 1 || limit > kMaxPageSize) limit = kDefaultPageSize;
  int64_t offset = QueryInt(req, "offset").value_or(0);
  if (offset < 0) offset = 0;
  models::JobFilter filter{
      .SyncPairID = QueryInt(req, "sync_pair_id"),
      .Status = req.QueryValue("status"),
      .TriggerType = req.QueryValue("trigger_type"),
      .From = QueryTime(req, "from"),
      .To = QueryTime(req, "to"),
  };
  auto page = models::JobLogRepository(*db_).GetAllFiltered(limit, offset, filter);
  if (!page) return writeError(res, 500, "failed to fetch jobs");
  Json out = Json::array();
  for (const auto& job : page->Jobs) out.push_back(jobWithStatsToResp(job));
  res.headers().Set("X-Total-Count", std::to_string(page->Total));
  writeJSON(res, out);
}

void JobHandler::Get(http::Request& req, http::Response& res) const {
  auto job = LoadJob(*db_, req, res);
  if (!job) return;
  writeJSON(res, models::ToJson(*job));
}

void JobHandler::Cancel(http::Request& req, http::Response& res) const {
  auto job = LoadJob(*db_, req, res);
  if (!job) return;
  if (!Cancellable(job->Status)) return writeError(res, 400, "job is not cancellable");
  const std::string reason = CancelReason(req);
  // The outcome is stored before the engine is asked to stop the run: a run
  // that registers after the engine found nothing to stop then sees
  // "cancelled" and does not start. A run that has stored its own final
  // status since the read above keeps it (the write only ends a job that
  // has not ended), and the answer stays the same. When the write failed,
  // the stopped run stores the same outcome itself.
  auto ended = models::JobRepository(*db_).Finish(job->ID, models::kStatusCancelled,
                                                  models::kCodeCancelledUser, reason);
  if (engine_ != nullptr && ended.value_or(true)) {
    engine_->Cancel(job->ID, job->SyncPairID, /*byUser=*/true, reason);
  }
  writeJSON(res, Json{{"status", models::kStatusCancelled}});
}

void JobHandler::GetLog(http::Request& req, http::Response& res) const {
  auto id = PathID(req, res);
  if (!id) return;
  int64_t offset = QueryInt(req, "offset").value_or(0);
  int64_t limit = QueryInt(req, "limit").value_or(kDefaultLogPage);
  if (limit <= 0) limit = kDefaultLogPage;
  models::JobLogRepository logs(*db_);
  auto lines = logs.GetByJobID(*id, limit, offset);
  if (!lines) return writeError(res, 500, "failed to fetch logs");
  const int64_t total = logs.CountByJobID(*id).value_or(0);
  Json out = Json::array();
  for (const auto& line : *lines) out.push_back(models::ToJson(line));
  res.headers().Set("X-Total-Count", std::to_string(total));
  writeJSON(res, out);
}

void JobHandler::DownloadLog(http::Request& req, http::Response& res) const {
  auto id = PathID(req, res);
  if (!id) return;
  auto job = models::JobRepository(*db_).GetByID(*id);
  if (!job) return writeError(res, 500, "failed to fetch job");
  res.headers().Set("Content-Type", "text/plain");
  res.headers().Set("Content-Disposition",
                    "attachment; filename=\"job-" + std::to_string(job->ID) + ".log\"");
  // The file goes out as it is, read from disk while it is sent through the
  // descriptor checked here, even if its name has been replaced meanwhile.
  if (job->LogFile) {
    const std::string path = config::JobLogPath(logsDir_, job->ID);
    if (auto file = OpenLogFile(logsDir_, job->ID); file && res.WriteFile(std::move(*file), path)) {
      return;
    }
  }
  res.WriteHeader(200);
  auto lines = models::JobLogRepository(*db_).GetByJobID(job->ID, kDownloadLines, 0);
  if (!lines) return;
  std::string text;
  for (const auto& line : *lines) {
    text += '[';
    text += FormatRfc3339(line.Timestamp);
    text += "] ";
    text += line.Content;
    text += '\n';
  }
  res.Write(text);
}

void JobHandler::Register(http::Router& jobs, http::Router& syncPairs) {
  auto self = shared_from_this();
  syncPairs.Post("/{id}/run", Bound(self, &JobHandler::TriggerRun));
  jobs.Get("/", Bound(self, &JobHandler::List));
  jobs.Get("/{id}", Bound(self, &JobHandler::Get));
  jobs.Post("/{id}/cancel", Bound(self, &JobHandler::Cancel));
  jobs.Get("/{id}/log", Bound(self, &JobHandler::GetLog));
  jobs.Get("/{id}/log/download", Bound(self, &JobHandler::DownloadLog));
}

}  // namespace tidewell::api
