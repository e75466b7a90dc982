// Reading the columns of a jobs row, shared by the job and job list queries.
#pragma once

#include <string_view>

#include "models/job.h"
#include "models/row.h"

namespace tidewell::models::detail {

// The jobs columns in record order, unqualified.
inline constexpr std::string_view kJobColumns =
    "id, sync_pair_id, trigger_type, status, started_at, finished_at, log_file, error_message, "
    "error_code, created_at";

// Reads the ten columns of kJobColumns into `job`.
void ReadJobColumns(RowReader& r, Job& job);

}  // namespace tidewell::models::detail
