// The JSON form of a job, shared by the API's job answers and the
// notifications that tell about a finished job.
#pragma once

#include "common/json.h"
#include "models/job.h"

namespace tidewell::models {

// {"id","sync_pair_id","trigger_type","status","started_at","finished_at",
// "log_file"} in that order, with null for an unknown time or log file and
// times in RFC 3339 UTC to the second; then "error_message" and
// "error_code", each only when set.
Json ToJson(const Job& job);

}  // namespace tidewell::models
