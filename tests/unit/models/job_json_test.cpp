/*
 * Pins the exact text that ToJson and DumpJson give for a Job, so member order, nulls and the time
 * format are checked together. The cases start from QueuedJob and compare whole strings.
 */
#include "models/job_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/db_time.h"

namespace tidewell::models {
namespace {

using tidewell::testing::At;

// Leaves the start, finish, log file and both error fields unset: the first three must appear as
// null, the error members not at all.
Job QueuedJob() {
  Job job;
  job.ID = 2;
  job.SyncPairID = 9;
  job.TriggerType = "scheduled";
  job.Status = "queued";
  job.CreatedAt = At("2026-07-01 11:00:00");
  return job;
}

TEST(JobJsonTest, MembersInOrderWithNullsAndOptionalErrors) {
  Job failed = QueuedJob();
  failed.ID = 42;
  failed.TriggerType = "manual";
  failed.Status = "failed";
  failed.StartedAt = At("2026-07-08 21:42:28");
  failed.FinishedAt = At("2026-07-08 21:43:01");
  failed.LogFile = "/srv/tidewell/logs/42.log";
  // This is a real line feed, while the raw string in the table holds a backslash and an n, the
  // JSON escape. The angle brackets must come out unescaped.
  failed.ErrorMessage = "rsync: <boom>\nmore";
  failed.ErrorCode = "exit_code";
  Job cancelled = QueuedJob();
  cancelled.Status = "cancelled";
  cancelled.FinishedAt = At("2026-07-01 11:00:05");
  cancelled.ErrorCode = "cancelled_user";
  Job messageOnly = QueuedJob();
  // Set but empty is not the same as unset: the member must be written as "".
  messageOnly.ErrorMessage = "";

  struct Case {
    std::string name;
    Job job;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"everything set", failed,
       R"({"id":42,"sync_pair_id":9,"trigger_type":"manual","status":"failed",)"
       R"("started_at":"2026-07-08T21:42:28Z","finished_at":"2026-07-08T21:43:01Z",)"
       R"("log_file":"/srv/tidewell/logs/42.log","error_message":"rsync: <boom>\nmore",)"
       R"("error_code":"exit_code"})"},
      {"nothing optional", QueuedJob(),
       R"({"id":2,"sync_pair_id":9,"trigger_type":"scheduled","status":"queued",)"
       R"("started_at":null,"finished_at":null,"log_file":null})"},
      {"code without message", cancelled,
       R"({"id":2,"sync_pair_id":9,"trigger_type":"scheduled","status":"cancelled",)"
       R"("started_at":null,"finished_at":"2026-07-01T11:00:05Z","log_file":null,)"
       R"("error_code":"cancelled_user"})"},
      {"empty message is still set", messageOnly,
       R"({"id":2,"sync_pair_id":9,"trigger_type":"scheduled","status":"queued",)"
       R"("started_at":null,"finished_at":null,"log_file":null,"error_message":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DumpJson(ToJson(c.job)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tidewell::models
