/*
 * Checks the texts a notification is made of: the JSON body, its one-line summary and the
 * variables for a command. All are built from a job record and the pair's name; the summary also
 * takes the error text. No database or network is involved, so the expected values are written out
 * in full.
 */
#include "notify/payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/job_json.h"
#include "support/db_time.h"

namespace tidewell::notify {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using tidewell::testing::At;

// The starting point for every test, which changes only the fields it is about. The stored error
// message has two lines and differs from the error passed with the notification, so the two can't
// be mistaken for each other.
models::Job FailedJob() {
  models::Job job;
  job.ID = 42;
  job.SyncPairID = 7;
  job.TriggerType = "scheduled";
  job.Status = "failed";
  job.StartedAt = At("2026-07-08 21:42:28");
  job.FinishedAt = At("2026-07-08 21:43:01");
  job.LogFile = "/srv/tidewell/logs/42.log";
  job.ErrorMessage = "rsync: change_dir failed\nrsync error: some files";
  job.ErrorCode = "exit_code";
  return job;
}

TEST(PayloadTest, BodyMembersInOrder) {
  const Notification n{.job = FailedJob(),
                       .pairName = "docs",
                       .error = "rsync exited with code 23: rsync: change_dir failed\n"};
  const Json body = Payload(n);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("text", "event", "job", "sync_pair"));
  // The summary uses the notification's error, not the job's message, and drops the line break at
  // its end.
  EXPECT_EQ(body["text"],
            "Tidewell: sync pair \"docs\" failed (exit_code): rsync exited with code 23: rsync: "
            "change_dir failed");
  EXPECT_EQ(body["event"], "job.failed");
  EXPECT_EQ(body["job"], models::ToJson(n.job));
  // Compared as text, so the order of the members counts as well.
  EXPECT_EQ(DumpJson(body["sync_pair"]), R"({"id":7,"name":"docs"})");
}

TEST(PayloadTest, SummaryLines) {
  models::Job success = FailedJob();
  success.Status = "success";
  success.ErrorCode.reset();
  success.ErrorMessage.reset();
  models::Job cancelled = FailedJob();
  cancelled.Status = "cancelled";
  cancelled.ErrorCode = "cancelled_shutdown";

  struct Case {
    std::string name;
    Notification n;
    std::string want;
  };
  // Without a name, the pair appears as its number without quotes. A line break in a name becomes
  // a space, which keeps the summary on one line. In the long error, the accented letter takes
  // bytes 300 and 301 in UTF-8; it is left out whole, and an ellipsis follows the 299 letters
  // before it.
  const std::vector<Case> cases = {
      {"success", {success, "docs", ""}, "Tidewell: sync pair \"docs\" succeeded"},
      {"cancelled",
       {cancelled, "docs", "Job was cancelled due to server shutdown"},
       "Tidewell: sync pair \"docs\" was cancelled (cancelled_shutdown): Job was cancelled due "
       "to server shutdown"},
      {"pair gone",
       {FailedJob(), std::nullopt, "boom"},
       "Tidewell: sync pair 7 failed (exit_code): boom"},
      {"name with a line break", {success, "a\nb", ""}, "Tidewell: sync pair \"a b\" succeeded"},
      {"long error cut at a character",
       {FailedJob(), "docs", std::string(299, 'x') + "\u00e9" + std::string(100, 'y')},
       "Tidewell: sync pair \"docs\" failed (exit_code): " + std::string(299, 'x') + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SummaryLine(c.n), c.want);
  }
}

TEST(PayloadTest, EventNamesFollowTheStatus) {
  for (const std::string status : {"success", "failed", "cancelled"}) {
    models::Job job = FailedJob();
    job.Status = status;
    // The status is used unchanged: "success" gives "job.success", while the summary says
    // "succeeded".
    EXPECT_EQ(Payload({job, "docs", ""})["event"], "job." + status);
  }
}

TEST(PayloadTest, JobVariables) {
  models::Job success = FailedJob();
  success.Status = "success";
  success.ErrorCode.reset();
  success.ErrorMessage.reset();
  // ElementsAre also fixes the order. The line break in the error message is kept here, unlike in
  // the summary.
  EXPECT_THAT(
      JobVariables(FailedJob(), "docs"),
      ElementsAre(
          Pair("TIDEWELL_JOB_ID", "42"), Pair("TIDEWELL_JOB_STATUS", "failed"),
          Pair("TIDEWELL_ERROR_CODE", "exit_code"),
          Pair("TIDEWELL_ERROR_MESSAGE", "rsync: change_dir failed\nrsync error: some files"),
          Pair("TIDEWELL_SYNC_PAIR_ID", "7"), Pair("TIDEWELL_SYNC_PAIR_NAME", "docs"),
          Pair("TIDEWELL_TRIGGER", "scheduled")));
  // A job without an error still gets both error variables, set to empty text rather than left
  // out.
  EXPECT_THAT(JobVariables(success, "docs"),
              ::testing::IsSupersetOf(
                  {Pair("TIDEWELL_ERROR_CODE", ""), Pair("TIDEWELL_ERROR_MESSAGE", "")}));
}

}  // namespace
}  // namespace tidewell::notify
