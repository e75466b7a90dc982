/*
 * Exercises whole runs of the sync engine against a scripted fake rsync, plus one against the real
 * program. A test usually sets the fake's scenario, adds a pair and a queued job, subscribes to
 * the job, then calls Run directly or through BackgroundRun when it must act meanwhile. It
 * compares the returned result with what the run left behind: the job row, stored log lines, log
 * file, published events and the pair's slot in the queue. Subscriptions are taken before the run
 * so that early events are not missed, and EventsUntilClosed drains them once the run has ended.
 */
#include "syncengine/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "models/job_log.h"
#include "models/sshkey.h"
#include "syncengine/rsync_runner.h"
#include "unit/syncengine/engine_fixture.h"

namespace tidewell::syncengine::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A failed read is recorded as a non-fatal failure and turned into an empty list, because gtest's
// ASSERT macros cannot be used in a function that returns a value. The callers' size checks then
// fail too instead of reading a missing result.
std::vector<models::JobLog> StoredLines(db::DB& db, int64_t jobId) {
  auto lines = models::JobLogRepository(db).GetByJobID(jobId, 10000, 0);
  EXPECT_TRUE(lines) << lines.error().message();
  return lines.value_or(std::vector<models::JobLog>{});
}

TEST_F(EngineTest, SuccessfulRun) {
  int64_t pair = LocalPair();
  int64_t job = NewJob(pair);
  EXPECT_EQ(GetJob(job).Status, "queued");
  // stdout and stderr are separate streams, so their relative order is not fixed by itself.
  // await_lines holds the stderr line back until the first line is in the log file, which makes
  // the event and file order below exact.
  fake_.SetScenario("out 'copied a.txt\\n'; await_lines '" + LogPath(job) + "' 1; err 'note\\n'");
  Subscription sub = engine().SubscribeJob(job);

  auto run = engine().Run({}, job, pair);
  ASSERT_TRUE(run) << run.error().message();

  EXPECT_THAT(EventsUntilClosed(sub),
              ElementsAre(StatusEvent(job, "waking_up"), StatusEvent(job, "running"),
                          LogEvent(job, "stdout", "copied a.txt"), LogEvent(job, "stderr", "note"),
                          StatusEvent(job, "success")));
  models::Job j = GetJob(job);
  EXPECT_EQ(j.Status, "success");
  EXPECT_TRUE(j.StartedAt && j.FinishedAt && *j.StartedAt <= *j.FinishedAt);
  EXPECT_EQ(j.LogFile, LogPath(job));
  EXPECT_EQ(j.ErrorCode, std::nullopt);
  EXPECT_EQ(j.ErrorMessage, std::nullopt);
  EXPECT_EQ(ReadFile(LogPath(job)), "copied a.txt\nnote\n");
  auto lines = StoredLines(db(), job);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Stream, "stdout");
  EXPECT_EQ(lines[0].Content, "copied a.txt");
  EXPECT_EQ(lines[1].Stream, "stderr");
  // The pair's slot must be free again once Run returns, or the next job of this pair would be
  // refused.
  EXPECT_FALSE(engine().queue().IsRunning(pair));

  // Local pair, no key stored: the server key and the rsync arguments.
  EXPECT_THAT(fake_.Args(),
              ElementsAre("-e", RemoteShellCommand(cfg().SSHDir() + "/id_ed25519", cfg().SSHDir()),
                          "-aP", data_ / "src/", data_ / "dst"));
  auto started = logs_.WithMsg("job started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["job_id"], job);
  EXPECT_EQ(started[0]["pair"], "pair");
  EXPECT_EQ(logs_.WithMsg("job completed").size(), 1u);

  // A finished job's stream gets nothing more.
  Subscription late = engine().SubscribeJob(job);
  Event ev;
  EXPECT_EQ(late.TryPop(ev), PopStatus::kEmpty);
}

TEST_F(EngineTest, OutputIsStoredAndPublishedInBatchesOf50) {
  // Fast output: no entry waits long enough to be flushed on its own.
  engine_ = std::make_unique<Engine>(*db_, cfg_, EngineOptions{.LiveFlushDelay = 1h});
  int64_t pair = LocalPair();
  int64_t job = NewJob(pair);
  // One entry per read: each line waits until the previous is in the log.
  fake_.SetScenario("for i in $(seq 120); do out \"line $i\\n\"; await_lines '" + LogPath(job) +
                    "' $i; done");

  // Called on the publisher's thread: records, per "log" event, how many
  // entries the log file and the table held when it was published.
  struct Seen {
    // Both counts are taken inside the notification, so they show what was already written when
    // the event went out, not what was there after the run.
    size_t fileLines;
    int64_t stored;
  };
  std::vector<Seen> seen;
  Subscription global = engine().SubscribeGlobal();
  // The callback drains the subscription until it is empty, since one notification may stand for
  // several events. Status events are skipped, so seen holds one entry per log line. A failed
  // count becomes -1, which matches no expected value.
  global.SetNotify([&] {
    Event ev;
    while (global.TryPop(ev) == PopStatus::kEvent) {
      if (ev.Type != "log") continue;
      std::string text = ReadFile(LogPath(job));
      seen.push_back({static_cast<size_t>(std::count(text.begin(), text.end(), '\n')),
                      models::JobLogRepository(db()).CountByJobID(job).value_or(-1)});
    }
  });

  ASSERT_TRUE(engine().Run({}, job, pair));
  // The callback refers to locals of this test, so it is detached before seen is examined and
  // before those locals go out of scope.
  global.SetNotify(nullptr);

  ASSERT_EQ(seen.size(), 120u);
  for (size_t i = 0; i < 120; ++i) {
    // Lines reach the file one by one, but are stored and published in batches. Entries 0 to 49
    // are seen with 50 lines stored, entries 50 to 99 with 100, and the last 20 with 120, because
    // the end of the run flushes the incomplete batch.
    size_t burstEnd = i < 50 ? 50 : i < 100 ? 100 : 120;
    EXPECT_EQ(seen[i].fileLines, burstEnd) << i;
    EXPECT_EQ(seen[i].stored, static_cast<int64_t>(burstEnd)) << i;
  }
  auto lines = StoredLines(db(), job);
  ASSERT_EQ(lines.size(), 120u);
  std::string expectedFile;
  for (int i = 0; i < 120; ++i) {
    EXPECT_EQ(lines[i].Content, "line " + std::to_string(i + 1));
    expectedFile += "line " + std::to_string(i + 1) + "\n";
  }
  EXPECT_EQ(ReadFile(LogPath(job)), expectedFile);
}

// The log file is opened once for the run: entries go on into it even after
// it has been moved away (reopening it by name would lose them).
TEST_F(EngineTest, LogFileStaysOpenForTheRun) {
  int64_t pair = LocalPair();
  int64_t job = NewJob(pair);
  const std::string moved = LogPath(job) + ".moved";
  // The move happens after line one is known to be in the file and before line two is written, so
  // the second line tests the already open handle. Both lines must turn up under the moved name.
  fake_.SetScenario("out 'one\\n'; await_lines '" + LogPath(job) + "' 1; mv '" + LogPath(job) +
                    "' '" + moved + "'; out 'two\\n'");
  ASSERT_TRUE(engine().Run({}, job, pair));
  EXPECT_EQ(ReadFile(moved), "one\ntwo\n");
  EXPECT_EQ(StoredLines(db(), job).size(), 2u);
}

// Output on stdout does not stand in for a missing error text: the stored message is an empty
// string, not null, and the returned error ends right after the colon and space.
TEST_F(EngineTest, NonZeroExitWithEmptyStderr) {
  fake_.SetScenario("out 'partial\\n'; exit 23");
  int64_t pair = LocalPair();
  int64_t job = NewJob(pair);
  Subscription sub = engine().SubscribeJob(job);

  auto run = engine().Run({}, job, pair);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "rsync exited with code 23: ");
  models::Job j = GetJob(job);
  EXPECT_EQ(j.Status, "failed");
  EXPECT_EQ(j.ErrorCode, "exit_code");
  EXPECT_EQ(j.ErrorMessage, "");
  std::vector<Event> events = EventsUntilClosed(sub);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), StatusEvent(job, "failed", ""));
}

TEST_F(EngineTest, NonZeroExitKeepsStderr) {
  fake_.SetScenario("err 'rsync: change_dir failed\\n'; err 'rsync error: some files\\n'; exit 23");
  int64_t pair = LocalPair();
  int64_t job = NewJob(pair);
  auto run = engine().Run({}, job, pair);
  ASSERT_FALSE(run);
  models::Job j = GetJob(job);
  ASSERT_TRUE(j.ErrorMessage);
  EXPECT_THAT(*j.ErrorMessage, HasSubstr("rsync: change_dir failed"));
  // The returned error is the stored message behind a prefix with the exit code, so the row keeps
  // rsync's own text and the code appears in the returned error alone.
  EXPECT_EQ(run.error().message(), "rsync exited with code 23: " + *j.ErrorMessage);
}

TEST_F(EngineTest, RsyncMissing) {
  // With keepRest false the search path holds just this directory, so neither the fake nor an
  // installed rsync is found. The object has to live until the run is over.
  tidewell::testing::PathPrefix noRsync(data_ / "empty", /*keepRest=*/false);
  int64_t pair = LocalPair();
  int64_t job = NewJob(pair);
  Subscription sub = engine().SubscribeJob(job);

  auto run = engine().Run({}, job, pair);
  ASSERT_FALSE(run);
  EXPECT_THAT(run.error().message(), StartsWith("rsync error: starting rsync: "));
  models::Job j = GetJob(job);
  EXPECT_EQ(j.Status, "failed");
  EXPECT_EQ(j.ErrorCode, "rsync_error");
  ASSERT_TRUE(j.ErrorMessage);
  EXPECT_THAT(*j.ErrorMessage, StartsWith("starting rsync: "));
  // The job is already announced as running when the start is attempted, so a failed start still
  // shows all three states.
  EXPECT_EQ(StatusValues(EventsUntilClosed(sub)),
            (std::vector<std::string>{"waking_up", "running", "failed"}));
}

TEST_F(EngineTest, MissingPairLeavesJobQueued) {
  int64_t pair = LocalPair();
  int64_t job = NewJob(pair);
  Subscription sub = engine().SubscribeJob(job);
  // An id that no pair has makes the lookup fail before the job is touched. The job stays queued,
  // and its stream stays open and empty, unlike the streams of jobs that end.
  auto run = engine().Run({}, job, pair + 100);
  ASSERT_FALSE(run);
  EXPECT_THAT(run.error().message(), StartsWith("fetching sync pair: "));
  EXPECT_TRUE(run.error().is(db::kNoRows));
  EXPECT_EQ(GetJob(job).Status, "queued");
  Event ev;
  EXPECT_EQ(sub.TryPop(ev), PopStatus::kEmpty);
  EXPECT_FALSE(engine().queue().IsRunning(pair + 100));
}

TEST_F(EngineTest, JobCancelledBeforeItsRunRegisteredDoesNotRun) {
  int64_t pair = LocalPair();
  int64_t job = NewJob(pair);
  // The row is finished through the repository, behind the engine's back, as if the cancel had
  // landed between queueing and running. Run must notice the stored status, keep its reason and
  // close the stream without publishing anything.
  ASSERT_TRUE(models::JobRepository(db()).Finish(job, "cancelled", "cancelled_user", "stop it"));
  Subscription sub = engine().SubscribeJob(job);

  auto run = engine().Run({}, job, pair);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().is(kCancelled));
  models::Job j = GetJob(job);
  EXPECT_EQ(j.Status, "cancelled");
  EXPECT_EQ(j.ErrorMessage, "stop it");
  EXPECT_TRUE(fake_.Args().empty()) << "rsync was started";
  EXPECT_TRUE(EventsUntilClosed(sub).empty());
  EXPECT_FALSE(engine().queue().IsRunning(pair));
}

TEST_F(EngineTest, LogFileThatCannotBeCreatedCostsOnlyTheFileCopy) {
  fake_.SetScenario("out 'x\\n'");
  // Without its directory the log file cannot be opened. The run logs that once and goes on: the
  // path is still recorded in the job and the output line still reaches the table.
  std::filesystem::remove_all(cfg().LogsDir());
  int64_t pair = LocalPair();
  int64_t job = NewJob(pair);
  ASSERT_TRUE(engine().Run({}, job, pair));
  EXPECT_EQ(logs_.WithMsg("failed to create log file").size(), 1u);
  models::Job j = GetJob(job);
  EXPECT_EQ(j.Status, "success");
  EXPECT_EQ(j.LogFile, LogPath(job));
  ASSERT_EQ(StoredLines(db(), job).size(), 1u);
}

// A user's cancel (with or without a reason) and the caller's stop
// (shutdown) both kill rsync; the code and message tell them apart.
TEST_F(EngineTest, StoppingARunningJobKillsRsync) {
  // An empty reason and an absent one differ here: "" cancels and yields the default user message,
  // while nullopt takes the stop token route and yields the shutdown code.
  struct Case {
    std::string name;
    std::optional<std::string> reason;  // nullopt: the caller's stop instead of a cancel
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {"cancel", "", "cancelled_user", "Job was cancelled by user"},
      {"cancel with a reason", "power cut", "cancelled_user", "power cut"},
      {"caller's stop", std::nullopt, "cancelled_shutdown",
       "Job was cancelled due to server shutdown"},
  };
  fake_.SetScenario("out 'started\\n'; sleep 1000");
  // One pair serves all three cases, so each later case also shows that the killed run before it
  // gave up the pair's slot.
  int64_t pair = LocalPair();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t job = NewJob(pair);
    Subscription sub = engine().SubscribeJob(job);
    BackgroundRun run(engine(), job, pair);
    // Waiting for the line in the file guarantees that rsync is running and one entry has been
    // read before the stop, which the stored line count below relies on.
    ASSERT_TRUE(Eventually([&] { return ReadFile(LogPath(job)) == "started\n"; }));

    if (c.reason) {
      EXPECT_TRUE(engine().Cancel(job, pair, true, *c.reason));
    } else {
      run.shutdown.request_stop();
    }
    auto result = run.Join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(kCancelled));
    models::Job j = GetJob(job);
    EXPECT_EQ(j.Status, "cancelled");
    EXPECT_EQ(j.ErrorCode, c.code);
    EXPECT_EQ(j.ErrorMessage, c.message);
    std::vector<Event> events = EventsUntilClosed(sub);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), StatusEvent(job, "cancelled", c.message));
    // The entry read before the kill is still stored.
    EXPECT_EQ(StoredLines(db(), job).size(), 1u);
    EXPECT_FALSE(engine().queue().IsRunning(pair));
    // With no run left for the pair, a second cancel finds nothing to stop and reports false.
    EXPECT_FALSE(engine().Cancel(job, pair, true));
  }
}

TEST_F(EngineTest, BusyPairRefusesSecondRunAndCancelNeedsTheRunningJob) {
  fake_.SetScenario("out 'started\\n'; sleep 1000");
  int64_t pair = LocalPair();
  int64_t first = NewJob(pair);
  BackgroundRun run(engine(), first, pair);
  // The first run must hold the pair before the second is tried, otherwise the second could win
  // the slot and sleep in this thread.
  ASSERT_TRUE(Eventually([&] { return ReadFile(LogPath(first)) == "started\n"; }));

  int64_t second = NewJob(pair);
  Subscription secondSub = engine().SubscribeJob(second);
  // The refusal comes back in the calling thread without waiting for the first run. The skipped
  // job is still closed properly: it gets a finish time and a message, but no start time, error
  // code or log file.
  auto refused = engine().Run({}, second, pair);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(kJobAlreadyRunning));
  EXPECT_EQ(refused.error().message(), "job already running for this sync pair: job " +
                                           std::to_string(first) + " is already running");
  // The refused job ends at once: skipped, never started.
  models::Job j = GetJob(second);
  EXPECT_EQ(j.Status, "cancelled");
  EXPECT_EQ(j.ErrorCode, std::nullopt);
  EXPECT_EQ(j.ErrorMessage, "skipped: another run of this sync pair was in progress");
  EXPECT_EQ(j.StartedAt, std::nullopt);
  EXPECT_TRUE(j.FinishedAt.has_value());
  EXPECT_EQ(j.LogFile, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(LogPath(second)));
  EXPECT_EQ(EventsUntilClosed(secondSub),
            (std::vector<Event>{StatusEvent(
                second, "cancelled", "skipped: another run of this sync pair was in progress")}));

  // Cancelling the queued job leaves the running one alone.
  EXPECT_FALSE(engine().Cancel(second, pair, true));
  // Cancel needs both the job and the pair to match the registered run. The pair alone would have
  // hit the first job here.
  EXPECT_EQ(engine().queue().GetJobID(pair), first);
  EXPECT_EQ(GetJob(first).Status, "running");

  EXPECT_TRUE(engine().Cancel(first, pair, true));
  EXPECT_FALSE(run.Join());
  EXPECT_EQ(GetJob(first).Status, "cancelled");
}

TEST_F(EngineTest, EndToEndWithRealRsync) {
  // Limiting the path to the usual system directories hides the fake rsync, so this test needs a
  // real one installed there.
  tidewell::testing::PathPrefix realRsync("/usr/local/bin:/usr/bin:/bin", /*keepRest=*/false);
  std::filesystem::create_directories(data_ / "src/sub");
  tidewell::testing::WriteFile(data_ / "src/a.txt", "alpha");
  tidewell::testing::WriteFile(data_ / "src/sub/b.txt", "beta");
  tidewell::testing::WriteFile(data_ / "src/skip.tmp", "no");
  models::SyncPair p;
  p.Name = "local copy";
  // The trailing slash makes rsync copy the contents of the directory, so a.txt arrives as
  // dst/a.txt and not as dst/src/a.txt.
  p.SourcePath = data_ / "src/";
  p.DestPath = data_ / "dst";
  // The --stats flag makes rsync print a summary, which gives the log file check at the end a line
  // to look for.
  p.RsyncFlags = "-a --stats";
  p.ExcludePatterns = "*.tmp\n";
  int64_t pair = AddPair(p);
  int64_t job = NewJob(pair);
  auto run = engine().Run({}, job, pair);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(ReadFile(data_ / "dst/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(data_ / "dst/sub/b.txt"), "beta");
  EXPECT_FALSE(std::filesystem::exists(data_ / "dst/skip.tmp"));
  EXPECT_EQ(GetJob(job).Status, "success");
  EXPECT_THAT(ReadFile(LogPath(job)), HasSubstr("Number of files:"));
}

}  // namespace
}  // namespace tidewell::syncengine::testing
