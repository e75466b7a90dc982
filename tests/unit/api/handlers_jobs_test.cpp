// The job endpoints over real sockets against the real server, with the real
// engine running a fake rsync.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "models/job_log.h"
#include "unit/api/jobs_fixture.h"

namespace tidewell::testing::jobs {
namespace {

// Names come back in the order the object yields them, so comparing the result with a fixed vector
// checks member order as well as presence.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// A body that is not an array gives an empty list, and an entry without an id becomes -1, which
// matches no stored job. An empty result therefore does not prove that the body was `[]`; callers
// that expect an empty page compare the raw body too.
std::vector<int64_t> Ids(const Json& array) {
  std::vector<int64_t> ids;
  if (!array.is_array()) return ids;
  for (const auto& item : array) ids.push_back(item.value("id", int64_t{-1}));
  return ids;
}

// The members of a job that has just been created, in answer order. error_message and error_code
// are missing because they are left out while unset, and duration_seconds and log_line_count
// appear only in list answers.
const std::vector<std::string> kJobMembers = {
    "id", "sync_pair_id", "trigger_type", "status", "started_at", "finished_at", "log_file"};

// ---------------------------------------------------------------------------
// Manual runs

TEST_F(JobsTest, RunIsAnswered201BeforeItEndsAndFinishesAfterTheClientLeft) {
  const int64_t pair = AddPair();
  // The scenario has to be in place before the POST starts the run. The fake rsync then blocks on
  // the gate "go", so the job cannot succeed until the test releases it, however slowly the checks
  // below run.
  fake_.SetScenario("wait_for go\nout 'copied\\n'\n");

  Answer a = Call("POST", "/api/sync-pairs/" + std::to_string(pair) + "/run");
  ASSERT_EQ(a.status(), 201) << a.raw.body;
  EXPECT_EQ(a.header("Content-Type"), "application/json");
  EXPECT_EQ(a.header("Location"), "");
  EXPECT_EQ(Keys(a.json), kJobMembers);
  const int64_t job = a.json["id"].get<int64_t>();
  EXPECT_EQ(a.json["sync_pair_id"], pair);
  EXPECT_EQ(a.json["trigger_type"], "manual");
  const std::string status = a.json["status"].get<std::string>();
  // The run proceeds while the answer is being built, so any of the three unfinished statuses may
  // be read here. Expecting a single one would make the test depend on thread timing.
  EXPECT_TRUE(status == "queued" || status == "waking_up" || status == "running") << status;
  EXPECT_TRUE(a.json["finished_at"].is_null());

  // The answer is out and its connection closed; the run waits on the gate.
  ASSERT_TRUE(Eventually([&] { return GetJob(job).Status == "running"; }));
  EXPECT_FALSE(Final(job));
  fake_.Release("go");
  ASSERT_TRUE(WaitEnded(job));
  EXPECT_EQ(GetJob(job).Status, "success");
  Answer log = Call("GET", "/api/jobs/" + std::to_string(job) + "/log");
  // The script writes "copied" with a line feed, but the stored entry is the bare text: the line
  // feed ends the line and is not part of its content.
  ASSERT_EQ(log.json.size(), 1u) << log.raw.body;
  EXPECT_EQ(log.json[0]["content"], "copied");
}

TEST_F(JobsTest, RunRefusals) {
  // The twenty-digit id is larger than the biggest int64_t (9223372036854775807) and must be
  // refused as invalid, not wrapped or cut to some other pair's id. 4242 does parse, so it gets as
  // far as creating the job and fails there with a 500.
  ExpectErrors({
      {"POST", "/api/sync-pairs/abc/run", "", 400, "invalid id"},
      {"POST", "/api/sync-pairs/99999999999999999999/run", "", 400, "invalid id"},
      {"POST", "/api/sync-pairs/4242/run", "", 500, "failed to create job"},  // no such pair
  });
  EXPECT_TRUE(unfinished().empty());
}

TEST_F(JobRoutesTest, SecondRunOfABusyPairIsAnswered201AndEndsSkipped) {
  const int64_t pair = AddPair();
  fake_.SetScenario("wait_for go\n");
  const std::string run = "/api/sync-pairs/" + std::to_string(pair) + "/run";

  Answer first = Call("POST", run);
  ASSERT_EQ(first.status(), 201);
  const int64_t job1 = first.json["id"].get<int64_t>();
  // The first run must hold the pair's place in the queue before the second POST goes out. Without
  // this wait the second run could take the place first, and job1 would be the one skipped.
  ASSERT_TRUE(Eventually([&] { return engine_->queue().GetJobID(pair) == job1; }));

  Answer second = Call("POST", run);
  ASSERT_EQ(second.status(), 201) << second.raw.body;
  const int64_t job2 = second.json["id"].get<int64_t>();
  // Its run has been refused and returned, ending the job; the first run
  // goes on.
  ASSERT_TRUE(Eventually([&] { return engine_->ActiveRuns() == 1; }));
  EXPECT_EQ(engine_->queue().GetJobID(pair), job1);
  models::Job skipped = GetJob(job2);
  // A skipped job ends as "cancelled" but, unlike one cancelled by a user, has no error code. It
  // has a finish time without a start time or log file, because its run was turned away before it
  // began.
  EXPECT_EQ(skipped.Status, "cancelled");
  EXPECT_EQ(skipped.ErrorMessage, "skipped: another run of this sync pair was in progress");
  EXPECT_EQ(skipped.ErrorCode, std::nullopt);
  EXPECT_FALSE(skipped.StartedAt.has_value());
  EXPECT_TRUE(skipped.FinishedAt.has_value());
  EXPECT_FALSE(skipped.LogFile.has_value());

  fake_.Release("go");
  ASSERT_TRUE(WaitEnded(job1));
  EXPECT_EQ(GetJob(job1).Status, "success");
  ASSERT_TRUE(Eventually([&] { return engine_->ActiveRuns() == 0; }));

  // The skipped job is already in a final state, so a cancel is refused just as for any other
  // ended job.
  Answer cancel = Call("POST", "/api/jobs/" + std::to_string(job2) + "/cancel");
  EXPECT_EQ(cancel.status(), 400);
}

// ---------------------------------------------------------------------------
// The job list

class JobListTest : public JobsTest {
 protected:
  // 120 is above both the default page of 50 and the largest accepted limit of 100, so both cut
  // the list short. It also leaves five jobs after offset 115 and none after offset 500.
  static constexpr int kJobs = 120;

  // Job k (1..kJobs, id k) was created k-1 minutes after 2026-07-01 00:00:00
  // UTC; every third belongs to pair B, the rest to pair A.
  static bool InB(int k) { return k % 3 == 0; }
  // Of each four consecutive jobs one has failed, one has succeeded and two are queued: job 4
  // failed, job 5 succeeded, jobs 6 and 7 are queued. Over 120 jobs that makes 30, 30 and 60.
  static std::string StatusOf(int k) {
    return k % 4 == 0 ? "failed" : (k % 4 == 1 ? "success" : "queued");
  }
  static std::string TriggerOf(int k) { return k % 5 == 0 ? "scheduled" : "manual"; }

  // The base SetUp comes first because the pairs and jobs below need its database, and the pairs
  // must exist before the jobs that refer to them.
  void SetUp() override {
    JobsTest::SetUp();
    pairA_ = AddPair("a");
    pairB_ = AddPair("b");
    Sql("BEGIN");
    for (int k = 1; k <= kJobs; ++k) {
      // The id is set explicitly to k, so the predicates in the cases can be compared directly
      // with the ids in an answer. SQLite adds the offset to the start time: job 91 gets "+90
      // minutes" and so 01:30:00.
      auto r = db::Exec(*db_,
                        "INSERT INTO jobs (id, sync_pair_id, trigger_type, status, created_at) "
                        "VALUES (?, ?, ?, ?, datetime('2026-07-01 00:00:00', ?))",
                        int64_t{k}, InB(k) ? pairB_ : pairA_, TriggerOf(k), StatusOf(k),
                        "+" + std::to_string(k - 1) + " minutes");
      ASSERT_TRUE(r) << r.error().message();
    }
    Sql("COMMIT");
  }

  int64_t pairA_ = 0, pairB_ = 0;
};

// The expected answer is computed, not written out. Each case gives a predicate over k with the
// limit and offset that should take effect; the loop applies them to jobs 120 down to 1 and
// compares the ids and the total with the server's.
TEST_F(JobListTest, ParametersPagesAndFilters) {
  struct Case {
    std::string query;  // "{B}" stands for pair B's id
    std::function<bool(int)> match;
    // The limit the server should apply, not the one asked for. A value outside 1 to 100 falls
    // back to the default of 50 and is not clamped, so `limit=101` gives 50 entries, not 100.
    size_t limit;
    size_t offset;
  };
  auto all = [](int) { return true; };
  // The time bounds follow from job k being created k-1 minutes after midnight UTC. From 01:30Z
  // means k-1 >= 90, so k >= 91; 03:30 at +02:00 is the same moment. To 21:10 at -03:00 is 00:10Z,
  // so k <= 11. The window 00:30Z to 00:40Z holds jobs 31 to 41, eleven of them because both ends
  // count.
  const std::vector<Case> cases = {
      {"", all, 50, 0},
      {"?limit=0", all, 50, 0},
      {"?limit=500", all, 50, 0},
      {"?limit=101", all, 50, 0},
      {"?limit=-3", all, 50, 0},
      {"?limit=abc", all, 50, 0},
      {"?limit=100", all, 100, 0},
      {"?limit=1", all, 1, 0},
      {"?limit=7&offset=3", all, 7, 3},
      {"?offset=115", all, 50, 115},
      {"?offset=500", all, 50, 500},
      {"?offset=-5", all, 50, 0},
      {"?offset=x", all, 50, 0},
      {"?sync_pair_id={B}", [](int k) { return InB(k); }, 50, 0},
      {"?sync_pair_id=abc", all, 50, 0},
      {"?sync_pair_id=", all, 50, 0},
      {"?status=failed", [](int k) { return StatusOf(k) == "failed"; }, 50, 0},
      {"?status=", all, 50, 0},
      {"?status=nosuch", [](int) { return false; }, 50, 0},
      {"?trigger_type=scheduled", [](int k) { return TriggerOf(k) == "scheduled"; }, 50, 0},
      {"?status=failed&sync_pair_id={B}&trigger_type=manual",
       [](int k) { return StatusOf(k) == "failed" && InB(k) && TriggerOf(k) == "manual"; }, 50, 0},
      {"?status=success&limit=4&offset=2", [](int k) { return StatusOf(k) == "success"; }, 4, 2},
      // Bounds are inclusive and mean the moment they name, whatever the offset.
      {"?from=2026-07-01T01:30:00Z", [](int k) { return k >= 91; }, 50, 0},
      {"?from=2026-07-01T03:30:00%2B02:00&limit=100", [](int k) { return k >= 91; }, 100, 0},
      {"?to=2026-06-30T21:10:00-03:00", [](int k) { return k <= 11; }, 50, 0},
      {"?from=2026-07-01T00:30:00Z&to=2026-07-01T00:40:00Z",
       [](int k) { return k >= 31 && k <= 41; }, 50, 0},
      {"?from=2026-07-01T00:30:00Z&to=2026-07-01T00:40:00Z&sync_pair_id={B}",
       [](int k) { return k >= 31 && k <= 41 && InB(k); }, 50, 0},
      // Unparsable bounds are dropped.
      {"?from=yesterday", all, 50, 0},
      {"?to=2026-07-01", all, 50, 0},
      {"?from=2026-07-01T03:30:00+02:00", all, 50, 0},  // "+" reads as a blank
  };
  for (const auto& c : cases) {
    std::string query = c.query;
    // Pair B's id is known only after SetUp, so it is filled in here. One replacement is enough
    // because no query holds the placeholder twice.
    if (auto at = query.find("{B}"); at != std::string::npos) {
      query.replace(at, 3, std::to_string(pairB_));
    }
    const size_t limit = c.limit;
    std::vector<int64_t> matching;
    // Counting down gives the order the list must have, newest first.
    for (int k = kJobs; k >= 1; --k) {
      if (c.match(k)) matching.push_back(k);
    }
    std::vector<int64_t> page;
    // The offset skips matching jobs, not stored ones. For status=success with limit 4 and offset
    // 2 the matches are 117, 113, 109 and so on; the first two are skipped and the page is 109,
    // 105, 101, 97.
    for (size_t i = c.offset; i < matching.size() && page.size() < limit; ++i) {
      page.push_back(matching[i]);
    }

    Answer a = Call("GET", "/api/jobs" + query);
    ASSERT_EQ(a.status(), 200) << query << ": " << a.raw.body;
    // The header counts all jobs that pass the filters, before limit and offset are applied. It
    // stays 120 even for offset 500, where the page itself is empty.
    EXPECT_EQ(a.header("X-Total-Count"), std::to_string(matching.size())) << query;
    EXPECT_EQ(Ids(a.json), page) << query;
    // Ids() also gives an empty list for a body such as null, so only the raw text shows that an
    // empty page is still an array.
    if (page.empty()) {
      EXPECT_EQ(a.raw.body, "[]\n") << query;
    }
  }
}

TEST_F(JobListTest, TrailingSlashListsToo) {
  Answer a = Call("GET", "/api/jobs/?limit=2");
  ASSERT_EQ(a.status(), 200);
  EXPECT_EQ(Ids(a.json), (std::vector<int64_t>{120, 119}));
  EXPECT_EQ(a.header("X-Total-Count"), "120");
}

TEST_F(JobsTest, AnEmptyListIsAnEmptyArray) {
  Answer a = Call("GET", "/api/jobs");
  ASSERT_EQ(a.status(), 200);
  EXPECT_EQ(a.raw.body, "[]\n");
  EXPECT_EQ(a.header("X-Total-Count"), "0");
}

// ---------------------------------------------------------------------------
// Member presence and values in list and single answers

TEST_F(JobsTest, JobAnswersCarryNullsAndLeaveOutAbsentMembers) {
  const int64_t pair = AddPair();
  // Job 1 has both times, 90 seconds apart, which its list entry must report as duration_seconds.
  // Job 2 has neither and job 3 only a finish time, so their entries must leave duration_seconds
  // out instead of giving 0 or null.
  Sql("INSERT INTO jobs (id, sync_pair_id, trigger_type, status, started_at, finished_at, "
      "log_file, created_at) VALUES (1, " +
      std::to_string(pair) +
      ", 'manual', 'success', '2026-07-01 10:00:00', '2026-07-01 10:01:30', '/logs/1.log', "
      "'2026-07-01 09:59:59')");
  Sql("INSERT INTO jobs (id, sync_pair_id, trigger_type, status, created_at) VALUES (2, " +
      std::to_string(pair) + ", 'scheduled', 'queued', '2026-07-01 11:00:00')");
  Sql("INSERT INTO jobs (id, sync_pair_id, trigger_type, status, finished_at, error_message, "
      "error_code, created_at) VALUES (3, " +
      std::to_string(pair) +
      ", 'manual', 'failed', '2026-07-01 12:00:05', 'rsync: <boom> & more', 'exit_code', "
      "'2026-07-01 12:00:00')");
  // Two lines for job 1 and none for the others: log_line_count must be 2 there and 0 for jobs 2
  // and 3, present even when nothing was logged.
  Sql("INSERT INTO job_logs (job_id, stream, content) VALUES (1, 'stdout', 'a'), (1, 'stderr', "
      "'b')");

  const std::string p = std::to_string(pair);
  struct Case {
    int64_t id;
    std::string single;  // GET /api/jobs/{id}
    std::string listed;  // the same job in the list
  };
  const std::vector<Case> cases = {
      {1,
       R"({"id":1,"sync_pair_id":)" + p +
           R"(,"trigger_type":"manual","status":"success","started_at":"2026-07-01T10:00:00Z",)"
           R"("finished_at":"2026-07-01T10:01:30Z","log_file":"/logs/1.log"})",
       R"({"id":1,"sync_pair_id":)" + p +
           R"(,"trigger_type":"manual","status":"success","started_at":"2026-07-01T10:00:00Z",)"
           R"("finished_at":"2026-07-01T10:01:30Z","log_file":"/logs/1.log",)"
           R"("duration_seconds":90,"log_line_count":2})"},
      {2,
       R"({"id":2,"sync_pair_id":)" + p +
           R"(,"trigger_type":"scheduled","status":"queued","started_at":null,)"
           R"("finished_at":null,"log_file":null})",
       R"({"id":2,"sync_pair_id":)" + p +
           R"(,"trigger_type":"scheduled","status":"queued","started_at":null,)"
           R"("finished_at":null,"log_file":null,"log_line_count":0})"},
      {3,
       R"({"id":3,"sync_pair_id":)" + p +
           R"(,"trigger_type":"manual","status":"failed","started_at":null,)"
           R"("finished_at":"2026-07-01T12:00:05Z","log_file":null,)"
           R"("error_message":"rsync: \u003cboom\u003e \u0026 more","error_code":"exit_code"})",
       R"({"id":3,"sync_pair_id":)" + p +
           R"(,"trigger_type":"manual","status":"failed","started_at":null,)"
           R"("finished_at":"2026-07-01T12:00:05Z","log_file":null,)"
           R"("error_message":"rsync: \u003cboom\u003e \u0026 more","error_code":"exit_code",)"
           R"("log_line_count":0})"},
  };

  Answer list = Call("GET", "/api/jobs");
  ASSERT_EQ(list.status(), 200);
  ASSERT_TRUE(list.json.is_array());
  for (const auto& c : cases) {
    Answer one = Call("GET", "/api/jobs/" + std::to_string(c.id));
    EXPECT_EQ(one.status(), 200);
    // The raw text is compared, not parsed JSON, so member order, escaping, explicit nulls and the
    // closing line feed are all part of the check.
    EXPECT_EQ(one.raw.body, c.single + "\n");
    auto entry = std::find_if(list.json.begin(), list.json.end(),
                              [&](const Json& j) { return j["id"] == c.id; });
    ASSERT_NE(entry, list.json.end()) << c.id;
    EXPECT_EQ(DumpJsonHtmlSafe(*entry), c.listed);
  }
}

TEST_F(JobsTest, GetAnswersForBadAndMissingIds) {
  // The whole path segment has to be an integer that fits, so "1.5" is refused and not read as 1.
  // A well-formed id without a job gives 404 here, whereas starting a run for an unknown pair
  // gives 500.
  ExpectErrors({
      {"GET", "/api/jobs/abc", "", 400, "invalid id"},
      {"GET", "/api/jobs/1.5", "", 400, "invalid id"},
      {"GET", "/api/jobs/99999999999999999999", "", 400, "invalid id"},
      {"GET", "/api/jobs/4242", "", 404, "job not found"},
  });
}

// ---------------------------------------------------------------------------
// Cancelling

// POST /api/jobs/{id}/cancel with a chunked body (no declared length).
std::optional<RawResponse> PostChunked(uint16_t port, const std::string& target,
                                       const std::string& cookie, const std::string& body) {
  RawClient c(port);
  char size[32];
  // A chunk's size is written in hexadecimal. The body {"reason":"chunked"} has 20 bytes, so its
  // size line is "14"; the chunk of size 0 that follows ends the body.
  std::snprintf(size, sizeof size, "%zx", body.size());
  std::string req = "POST " + target + " HTTP/1.1\r\nHost: test\r\nCookie: " + cookie +
                    "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                    "Connection: close\r\n\r\n" +
                    size + "\r\n" + body + "\r\n0\r\n\r\n";
  if (!c.Send(req)) return std::nullopt;
  return c.Read();
}

TEST_F(JobsTest, CancelStoresTheOutcomeOfCancellableJobsOnly) {
  struct Case {
    std::string name;
    std::string status;  // stored before the cancel
    std::string body;
    bool chunked;
    int answer;
    std::string storedStatus;
    // Empty when the cancel must be refused. The checks in the loop then also expect that no error
    // code was stored, so a refused cancel leaves no trace in these columns.
    std::optional<std::string> storedMessage;
  };
  const std::string dflt = "Job was cancelled by user";
  // A reason counts only when the body is JSON whose "reason" is text that is not blank after
  // trimming. Anything else falls back to the default message and still cancels with 200, so a bad
  // body never stops a cancel. The doubled backslashes put JSON escapes into the body, which the
  // server decodes to a tab and a line feed before trimming.
  const std::vector<Case> cases = {
      {"queued, no body", "queued", "", false, 200, "cancelled", dflt},
      {"waking up, reason trimmed", "waking_up", "{\"reason\":\" \\t disk full \\n \"}", false, 200,
       "cancelled", "disk full"},
      {"running, reason", "running", R"({"reason":"power cut"})", false, 200, "cancelled",
       "power cut"},
      {"body not JSON", "queued", "disk full", false, 200, "cancelled", dflt},
      {"blank reason", "queued", R"({"reason":"   "})", false, 200, "cancelled", dflt},
      {"reason not text", "queued", R"({"reason":5})", false, 200, "cancelled", dflt},
      {"other members only", "queued", R"({"why":"x"})", false, 200, "cancelled", dflt},
      {"chunked body not read", "queued", R"({"reason":"chunked"})", true, 200, "cancelled", dflt},
      {"success", "success", R"({"reason":"x"})", false, 400, "success", std::nullopt},
      {"failed", "failed", "", false, 400, "failed", std::nullopt},
      {"cancelled", "cancelled", "", false, 400, "cancelled", std::nullopt},
  };
  const int64_t pair = AddPair();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is written straight to the database and no run is started, so even "waking_up" and
    // "running" jobs here have nothing behind them in the engine. The cancel has to work from the
    // stored status alone.
    Sql("INSERT INTO jobs (sync_pair_id, status) VALUES (" + std::to_string(pair) + ", '" +
        c.status + "')");
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn);
    // The newest row is the one just inserted, since nothing else creates jobs during this test.
    auto stmt = conn->Prepare("SELECT MAX(id) FROM jobs");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->Step().value_or(false));
    const int64_t job = stmt->Int(0);
    const std::string target = "/api/jobs/" + std::to_string(job) + "/cancel";

    std::optional<RawResponse> raw;
    if (c.chunked) {
      raw = PostChunked(server_->port(), target, cookie_, c.body);
    } else {
      raw = Fetch(server_->port(), "POST", target, AuthHeaders(), c.body);
    }
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, c.answer);
    EXPECT_EQ(raw->body, c.answer == 200 ? std::string("{\"status\":\"cancelled\"}\n")
                                         : ErrorBody("job is not cancellable"));
    models::Job stored = GetJob(job);
    EXPECT_EQ(stored.Status, c.storedStatus);
    EXPECT_EQ(stored.ErrorMessage, c.storedMessage);
    EXPECT_EQ(stored.ErrorCode.has_value(), c.storedMessage.has_value());
    if (c.storedMessage) {
      EXPECT_EQ(stored.ErrorCode, "cancelled_user");
      EXPECT_TRUE(stored.FinishedAt.has_value());
    }
  }
}

TEST_F(JobsTest, CancelAnswersForBadAndMissingIds) {
  ExpectErrors({
      {"POST", "/api/jobs/abc/cancel", "", 400, "invalid id"},
      {"POST", "/api/jobs/-/cancel", "", 400, "invalid id"},
      {"POST", "/api/jobs/4242/cancel", "", 404, "job not found"},
  });
}

TEST_F(JobsTest, CancelStopsARunningJobThroughTheEngine) {
  const int64_t pair = AddPair();
  fake_.SetScenario("out 'started\\n'\nsleep 1000\n");
  const int64_t job = StartRun(pair);
  ASSERT_GT(job, 0);
  // Both conditions matter: the status shows that the run has started, and the queue entry ties
  // the pair to this very job, so the cancel meets a live run and not merely a stored row.
  ASSERT_TRUE(Eventually(
      [&] { return GetJob(job).Status == "running" && engine_->queue().GetJobID(pair) == job; }));

  Answer cancel =
      Call("POST", "/api/jobs/" + std::to_string(job) + "/cancel", R"({"reason":"stop now"})");
  ASSERT_EQ(cancel.status(), 200) << cancel.raw.body;
  // rsync is killed: the run ends long before its sleep would.
  ASSERT_TRUE(WaitEnded(job));
  // The row is read only after the run has ended, so the checks see what is left once both the
  // cancel request and the run have written their outcome.
  models::Job ended = GetJob(job);
  EXPECT_EQ(ended.Status, "cancelled");
  EXPECT_EQ(ended.ErrorCode, "cancelled_user");
  // The run records its own outcome too, with the user's reason.
  EXPECT_EQ(ended.ErrorMessage, "stop now");
}

TEST_F(JobsTest, CancelOfAnOlderQueuedJobLeavesThePairsRunningJobAlone) {
  const int64_t pair = AddPair();
  fake_.SetScenario("wait_for go\n");
  const int64_t running = StartRun(pair);
  ASSERT_GT(running, 0);
  ASSERT_TRUE(Eventually([&] {
    return engine_->queue().GetJobID(pair) == running && GetJob(running).Status == "running";
  }));
  // CreateJob stores the job without running it, which gives the pair a queued job and a running
  // one at the same time.
  auto queued = engine_->CreateJob(pair, "manual");
  ASSERT_TRUE(queued);

  Answer cancel = Call("POST", "/api/jobs/" + std::to_string(*queued) + "/cancel");
  ASSERT_EQ(cancel.status(), 200);
  EXPECT_EQ(GetJob(*queued).Status, "cancelled");
  // The queue is looked up by pair, and the pair is the same for both jobs. A cancel that stopped
  // whatever its job's pair was running would end the wrong job, so the queue entry and the status
  // of the running job must be unchanged.
  EXPECT_EQ(engine_->queue().GetJobID(pair), running);
  EXPECT_EQ(GetJob(running).Status, "running");

  fake_.Release("go");
  ASSERT_TRUE(WaitEnded(running));
  EXPECT_EQ(GetJob(running).Status, "success");
}

// ---------------------------------------------------------------------------
// Stored log lines

TEST_F(JobsTest, LogPagesFollowOffsetAndLimitRules) {
  const int64_t pair = AddPair();
  Sql("INSERT INTO jobs (id, sync_pair_id, status) VALUES (7, " + std::to_string(pair) +
      ", 'success')");
  // Job 8 gets one line of its own below. It must show up neither in job 7's pages nor in its
  // total of 25.
  Sql("INSERT INTO jobs (id, sync_pair_id, status) VALUES (8, " + std::to_string(pair) +
      ", 'success')");
  constexpr int kLines = 25;
  // Line n is stamped n seconds after 10:00:00, with odd lines on stdout and even ones on stderr.
  // Numbering from 1 means that a page at offset o starts with line o + 1.
  for (int n = 1; n <= kLines; ++n) {
    auto r = db::Exec(*db_,
                      "INSERT INTO job_logs (job_id, stream, content, timestamp) VALUES (7, ?, ?, "
                      "datetime('2026-07-01 10:00:00', ?))",
                      std::string(n % 2 ? "stdout" : "stderr"), "line " + std::to_string(n),
                      "+" + std::to_string(n) + " seconds");
    ASSERT_TRUE(r) << r.error().message();
  }
  Sql("INSERT INTO job_logs (job_id, stream, content) VALUES (8, 'stdout', 'other job')");

  struct Case {
    std::string query;
    int first;  // line number of the first answer line
    int count;
  };
  const std::vector<Case> cases = {
      {"", 1, 25},
      {"?limit=10", 1, 10},
      {"?limit=0", 1, 25},
      {"?limit=-1", 1, 25},
      {"?limit=abc", 1, 25},
      {"?offset=20", 21, 5},
      {"?offset=x", 1, 25},
      {"?offset=5&limit=3", 6, 3},
      {"?offset=30", 0, 0},
      {"?offset=-4", 1, 25},
      {"?limit=100000&offset=24", 25, 1},
  };
  for (const auto& c : cases) {
    Answer a = Call("GET", "/api/jobs/7/log" + c.query);
    ASSERT_EQ(a.status(), 200) << c.query;
    EXPECT_EQ(a.header("X-Total-Count"), "25") << c.query;
    ASSERT_TRUE(a.json.is_array()) << c.query;
    ASSERT_EQ(a.json.size(), static_cast<size_t>(c.count)) << c.query;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(a.json[i]["content"], "line " + std::to_string(c.first + i)) << c.query;
    }
    if (c.count == 0) {
      EXPECT_EQ(a.raw.body, "[]\n") << c.query;
    }
  }

  // The id is 1 because the loop above stored the first log lines of a fresh database. Storing any
  // line before that loop would change this expected text.
  Answer first = Call("GET", "/api/jobs/7/log?limit=1");
  EXPECT_EQ(first.raw.body, R"([{"id":1,"job_id":7,"stream":"stdout","content":"line 1",)"
                            R"("timestamp":"2026-07-01T10:00:01Z"}])"
                            "\n");
}

TEST_F(JobsTest, LogOfAnUnknownJobIsEmptyAndABadIdIsRefused) {
  // An unknown job is answered like one that logged nothing, unlike GET /api/jobs/4242, which
  // gives 404. Only an id that does not parse is an error here.
  Answer unknown = Call("GET", "/api/jobs/4242/log");
  EXPECT_EQ(unknown.status(), 200);
  EXPECT_EQ(unknown.raw.body, "[]\n");
  EXPECT_EQ(unknown.header("X-Total-Count"), "0");

  Answer bad = Call("GET", "/api/jobs/x/log");
  EXPECT_EQ(bad.status(), 400);
  EXPECT_EQ(bad.raw.body, ErrorBody("invalid id"));
}

// ---------------------------------------------------------------------------
// Downloads

TEST_F(JobsTest, DownloadSendsTheFileElseTheRebuiltLines) {
  const int64_t pair = AddPair();
  // A file of several read chunks, with bytes that are not text.
  std::string bytes;
  // Each entry ends in a byte that runs through 0 to 255, starting with a NUL, and has CRLF line
  // ends. A download that stopped at a NUL, treated the content as text or changed line ends would
  // not match.
  for (int i = 0; bytes.size() < 300000; ++i) {
    bytes += "entry " + std::to_string(i) + "\r\n";
    bytes.push_back(static_cast<char>(i % 256));
  }
  const std::string outside = dir_ + "/whole.log";
  // This file holds the same bytes as the one the first case serves. Were the symbolic link
  // followed, or the recorded path opened, the answer would be these bytes and not the rebuilt
  // lines, and the case would fail.
  WriteFile(outside, bytes);
  const std::string rebuilt =
      "[2026-07-01T10:00:01Z] first line\n[2026-07-01T10:00:02Z] second <line>\n";

  // What a case puts at logs/<id>.log before the download.
  using Place = std::function<void(const std::string& logPath)>;
  const Place nothing = [](const std::string&) {};
  struct Case {
    std::string name;
    bool logFileRecorded;
    Place place;
    bool lines;
    std::string body;
  };
  // The file is served only when the job has a log file recorded and logs/<id>.log is a regular
  // file. Every other case falls back to the stored lines, and with no lines either the answer is
  // an empty 200, not an error.
  const std::vector<Case> cases = {
      {"file", true, [&](const std::string& p) { WriteFile(p, bytes); }, true, bytes},
      {"file gone", true, nothing, true, rebuilt},
      {"file is a directory", true,
       [](const std::string& p) { std::filesystem::create_directory(p); }, true, rebuilt},
      {"symbolic link to a file elsewhere", true,
       [&](const std::string& p) { std::filesystem::create_symlink(outside, p); }, true, rebuilt},
      {"FIFO, which would block the reader", true,
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true, rebuilt},
      {"no file recorded", false, [&](const std::string& p) { WriteFile(p, bytes); }, true,
       rebuilt},
      {"nothing at all", false, nothing, false, ""},
  };
  // Ids are chosen here, from 101 on, so the log path is known before the job is inserted and no
  // case finds what an earlier one left in the folder.
  int64_t job = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++job;
    const std::string logPath = cfg_.LogsDir() + "/" + std::to_string(job) + ".log";
    c.place(logPath);
    // A stored path outside the logs folder is never what is served.
    auto r = c.logFileRecorded ? db::Exec(*db_,
                                          "INSERT INTO jobs (id, sync_pair_id, status, log_file) "
                                          "VALUES (?, ?, 'success', ?)",
                                          job, pair, outside)
                               : db::Exec(*db_,
                                          "INSERT INTO jobs (id, sync_pair_id, status) "
                                          "VALUES (?, ?, 'success')",
                                          job, pair);
    ASSERT_TRUE(r) << r.error().message();
    if (c.lines) {
      Sql("INSERT INTO job_logs (job_id, stream, content, timestamp) VALUES (" +
          std::to_string(job) + ", 'stdout', 'first line', '2026-07-01 10:00:01'), (" +
          std::to_string(job) + ", 'stderr', 'second <line>', '2026-07-01 10:00:02')");
    }
    Answer a = Call("GET", "/api/jobs/" + std::to_string(job) + "/log/download");
    EXPECT_EQ(a.status(), 200);
    EXPECT_EQ(a.header("Content-Type"), "text/plain");
    EXPECT_EQ(a.header("Content-Disposition"),
              "attachment; filename=\"job-" + std::to_string(job) + ".log\"");
    EXPECT_EQ(a.header("Content-Length"), std::to_string(c.body.size()));
    // Comparing inside EXPECT_TRUE keeps a failure short: it prints the size received, not some
    // 300,000 bytes of binary data.
    EXPECT_TRUE(a.raw.body == c.body) << "got " << a.raw.body.size() << " bytes";
  }
}

// A transfer into the data folder can replace logs/ itself with a link to
// a folder elsewhere: the download then serves the stored lines, never a
// file through that link.
TEST_F(JobsTest, DownloadNeverFollowsALinkedLogsFolder) {
  const int64_t pair = AddPair();
  const std::string elsewhere = dir_ + "/elsewhere";
  std::filesystem::create_directory(elsewhere);
  WriteFile(elsewhere + "/7.log", "secret from elsewhere\n");
  // The real folder has to go first, as a link cannot be created over an existing path. The linked
  // folder holds a regular file 7.log, so looking only at the last part of the path would find
  // nothing wrong with it.
  std::filesystem::remove_all(cfg_.LogsDir());
  std::filesystem::create_directory_symlink(elsewhere, cfg_.LogsDir());
  Sql("INSERT INTO jobs (id, sync_pair_id, status, log_file) VALUES (7, " + std::to_string(pair) +
      ", 'success', '" + cfg_.LogsDir() + "/7.log')");
  Sql("INSERT INTO job_logs (job_id, stream, content, timestamp) VALUES "
      "(7, 'stdout', 'stored line', '2026-07-01 10:00:01')");

  Answer a = Call("GET", "/api/jobs/7/log/download");
  EXPECT_EQ(a.status(), 200);
  EXPECT_EQ(a.raw.body, "[2026-07-01T10:00:01Z] stored line\n");
}

TEST_F(JobsTest, DownloadOfAMissingJobFailsWith500) {
  // A job that does not exist gives 500 here, while the plain job route answers 404 and the log
  // route an empty list.
  ExpectErrors({
      {"GET", "/api/jobs/4242/log/download", "", 500, "failed to fetch job"},
      {"GET", "/api/jobs/abc/log/download", "", 400, "invalid id"},
  });
}

TEST_F(JobsTest, DownloadOfARealRunIsItsLogFile) {
  const int64_t pair = AddPair();
  fake_.SetScenario("out 'one\\n'\nerr 'two\\n'\n");
  const int64_t job = StartRun(pair);
  ASSERT_GT(job, 0);
  ASSERT_TRUE(WaitEnded(job));
  models::Job ended = GetJob(job);
  ASSERT_TRUE(ended.LogFile.has_value());
  const std::string onDisk = ReadFile(*ended.LogFile);
  EXPECT_FALSE(onDisk.empty());

  Answer a = Call("GET", "/api/jobs/" + std::to_string(job) + "/log/download");
  EXPECT_EQ(a.status(), 200);
  EXPECT_EQ(a.raw.body, onDisk);

  // With the file gone, the stored lines stand in for it.
  std::filesystem::remove(*ended.LogFile);
  Answer rebuilt = Call("GET", "/api/jobs/" + std::to_string(job) + "/log/download");
  EXPECT_EQ(rebuilt.status(), 200);
  auto lines = models::JobLogRepository(*db_).GetByJobID(job, 0, 0);
  ASSERT_TRUE(lines);
  std::string expected;
  // The times of a real run are not known in advance, so the expected text is built from the
  // stored rows, one "[time] content" line for each.
  for (const auto& l : *lines)
    expected += "[" + FormatRfc3339(l.Timestamp) + "] " + l.Content + "\n";
  EXPECT_EQ(rebuilt.raw.body, expected);
  // Without this check the test would also pass if no lines had been stored, since both texts
  // would then be empty.
  EXPECT_NE(expected.find("] one\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The gate and a server without an engine

TEST_F(JobsTest, EveryJobRouteNeedsAToken) {
  // None of the ids in these paths exist. A request that got past the gate would be answered by
  // its handler with something else, so the 401 shows that the token is checked first, for the two
  // streams as well.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST", "/api/sync-pairs/1/run"},
      {"GET", "/api/jobs"},
      {"GET", "/api/jobs/1"},
      {"POST", "/api/jobs/1/cancel"},
      {"GET", "/api/jobs/1/log"},
      {"GET", "/api/jobs/1/log/download"},
      {"GET", "/api/jobs/stream"},
      {"GET", "/api/jobs/1/log/stream?job_id=1"},
  };
  for (const auto& [method, target] : routes) {
    auto raw = Fetch(server_->port(), method, target);
    ASSERT_TRUE(raw) << target;
    EXPECT_EQ(raw->status, 401) << method << " " << target;
    EXPECT_EQ(raw->body, ErrorBody("unauthorized")) << target;
  }
}

TEST_F(JobsTest, WithoutAnEngine) {
  const int64_t pair = AddPair();
  Sql("INSERT INTO jobs (id, sync_pair_id, status) VALUES (5, " + std::to_string(pair) +
      ", 'queued')");
  // This second server shares the configuration and database of the fixture's, so the same login
  // cookie is accepted and GetJob sees its changes. It is declared before the TestServer that uses
  // its handler, and so is destroyed after it.
  api::Server bare = api::NewServer(cfg_, *db_, nullptr);
  TestServer srv(bare.Handler(), http::ServerOptions{});

  auto run =
      Fetch(srv.port(), "POST", "/api/sync-pairs/" + std::to_string(pair) + "/run", AuthHeaders());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 500);
  EXPECT_EQ(run->body, ErrorBody("engine not available"));

  auto cancel = Fetch(srv.port(), "POST", "/api/jobs/5/cancel", AuthHeaders());
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 200);
  // Cancelling a queued job needs only its stored row, so it works without an engine, while
  // starting a run does not.
  EXPECT_EQ(GetJob(5).Status, "cancelled");

  // Streams send their headers and end.
  for (const std::string target : {"/api/jobs/stream", "/api/jobs/5/log/stream?job_id=5"}) {
    // The body must be completely empty, without even a keep-alive comment, though the status and
    // content type are those of a working stream.
    auto stream = Fetch(srv.port(), "GET", target, AuthHeaders());
    ASSERT_TRUE(stream) << target;
    EXPECT_EQ(stream->status, 200) << target;
    EXPECT_EQ(stream->Header("Content-Type"), "text/event-stream") << target;
    EXPECT_EQ(stream->body, "") << target;
  }
}

}  // namespace
}  // namespace tidewell::testing::jobs
