// The job endpoints: manual runs (POST /api/sync-pairs/{id}/run) and, under
// /api/jobs, the job list, one job, cancelling, stored log lines and the
// whole-log download. Live events are served by handlers_sse.h.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/json.h"
#include "db/db.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "models/job.h"

namespace tidewell::syncengine {
class Engine;
}

namespace tidewell::api {

// The job's JSON form (models::ToJson, also the answer of one job) plus
// duration_seconds (only when known) and log_line_count (always): the form
// of list entries.
Json jobWithStatsToResp(const models::JobWithStats& job);

// Made with std::make_shared: the registered routes share the handler.
class JobHandler : public std::enable_shared_from_this<JobHandler> {
 public:
  // `engine` may be null: runs then answer "engine not available" and
  // cancels only change the stored job. Downloads serve files of `logsDir`
  // only.
  JobHandler(db::DB& db, syncengine::Engine* engine, std::string logsDir)
      : db_(&db), engine_(engine), logsDir_(std::move(logsDir)) {}

  // 201 with the new job as stored right after the engine launched its run;
  // the run goes on whatever becomes of the request.
  void TriggerRun(http::Request& req, http::Response& res);
  // A page of jobs, newest first, with X-Total-Count. Query parameters that
  // do not parse are dropped, never refused.
  void List(http::Request& req, http::Response& res) const;
  void Get(http::Request& req, http::Response& res) const;
  // Stops the job's run (if the engine runs it) and stores it as cancelled
  // by the user, with the optional trimmed "reason" of a JSON body.
  void Cancel(http::Request& req, http::Response& res) const;
  // A page of the job's stored lines with X-Total-Count.
  void GetLog(http::Request& req, http::Response& res) const;
  // The log file <logsDir>/<id>.log as an attachment, sent from disk when
  // the job has one and it is a regular file (never a link, FIFO or device);
  // otherwise the stored lines rebuilt as "[time] content" lines.
  void DownloadLog(http::Request& req, http::Response& res) const;

  // Registers "/" (the list, also with a trailing slash), "/{id}",
  // "/{id}/cancel", "/{id}/log" and "/{id}/log/download" on the /api/jobs
  // mount point, and "/{id}/run" on the /api/sync-pairs one.
  void Register(http::Router& jobs, http::Router& syncPairs);

 private:
  db::DB* db_;
  syncengine::Engine* engine_;
  std::string logsDir_;
};

}  // namespace tidewell::api
