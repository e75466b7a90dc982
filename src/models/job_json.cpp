/*
 * Turns a job into a JSON object by assigning key after key, since a single initializer list could
 * not leave out the two error keys when their optionals are empty.
 */
#include "models/job_json.h"

#include "models/time_json.h"

namespace tidewell::models {

Json ToJson(const Job& job) {
  Json out = Json::object();
  out["id"] = job.ID;
  out["sync_pair_id"] = job.SyncPairID;
  out["trigger_type"] = job.TriggerType;
  out["status"] = job.Status;
  out["started_at"] = TimeOrNull(job.StartedAt);
  out["finished_at"] = TimeOrNull(job.FinishedAt);
  out["log_file"] = job.LogFile ? Json(*job.LogFile) : Json(nullptr);
  if (job.ErrorMessage) out["error_message"] = *job.ErrorMessage;
  if (job.ErrorCode) out["error_code"] = *job.ErrorCode;
  return out;
}

}  // namespace tidewell::models
