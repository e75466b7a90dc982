/*
 * Runs sync jobs through the engine of the test fixture, or reports ended jobs by hand, and checks
 * what reaches a local webhook receiver, a hook script and the log. Wire builds a notifier and
 * registers it as the engine's observer, so the end of a run leads to a notification on a
 * channel's own thread. Because delivery happens beside the job, the tests wait with Eventually or
 * call Shutdown before they look at the result. TearDown takes the notifier away from the engine
 * before destroying it.
 */
#include "notify/notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/thread.h"
#include "models/job_json.h"
#include "support/webhook_receiver.h"
#include "unit/syncengine/engine_fixture.h"

namespace tidewell::notify {
namespace {

using namespace std::chrono_literals;
using syncengine::JobEnd;
using syncengine::testing::BackgroundRun;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tidewell::testing::Eventually;
using tidewell::testing::ReadFile;
using tidewell::testing::WebhookReceiver;

// The engine of the sync engine's tests with a notifier wired to it.
class NotifierTest : public syncengine::testing::EngineTest {
 protected:
  // Replaces the retry pauses of the given options with short ones, so a test can choose other
  // options such as the queue capacity but not the pauses. A failed ASSERT in here leaves this
  // function, not the test that called it.
  void Wire(const config::NotifyConfig& notify, NotifierOptions options = {}) {
    notifyCfg_ = notify;
    options.retryPauses = {10ms, 20ms};
    auto made = Notifier::Create(db(), notifyCfg_, options);
    ASSERT_TRUE(made) << made.error().message();
    // The engine is pointed at the new notifier before the assignment below destroys the previous
    // one. OnChoosesTheStatuses relies on this, as it calls Wire once per case.
    engine().SetObserver(made->get());
    notifier_ = std::move(*made);
  }

  void TearDown() override {
    // The engine holds a plain pointer, so it has to let go before the notifier is destroyed.
    engine().SetObserver(nullptr);
    notifier_.reset();
  }

  static config::NotifyConfig WebhookTo(const std::string& url,
                                        std::vector<std::string> on = {"failed"},
                                        int timeoutSeconds = 10) {
    config::NotifyConfig c;
    c.WebhookURL = url;
    c.On = std::move(on);
    c.TimeoutSeconds = timeoutSeconds;
    return c;
  }

  int64_t NamedPair(const std::string& name) {
    models::SyncPair p;
    p.Name = name;
    p.SourcePath = data_ / "src/";
    p.DestPath = data_ / "dst";
    p.RsyncFlags = "-a";
    return AddPair(p);
  }

  // Declared before notifier_, so the configuration given to Create outlives the notifier made
  // from it.
  config::NotifyConfig notifyCfg_;
  std::unique_ptr<Notifier> notifier_;
};

TEST_F(NotifierTest, ChannelsWithoutAThreadFailTheSetUp) {
  config::NotifyConfig cfg = WebhookTo("http://127.0.0.1:9/hook");
  cfg.Command = {"/bin/true"};
  // The second argument is the number of thread starts let through before one fails. With 0 the
  // webhook thread is refused; with 1 the webhook thread starts and the command thread is refused,
  // so Create fails with one channel already running.
  for (int after : {0, 1}) {
    FailThreadStartsForTesting(1, after);
    auto made = Notifier::Create(db(), cfg);
    FailThreadStartsForTesting(0);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), std::string("starting the notify ") +
                                          (after == 0 ? "webhook" : "command") +
                                          " thread: resource temporarily unavailable");
  }
}

TEST_F(NotifierTest, OnePostPerFailingJobWithTheStatedBody) {
  WebhookReceiver receiver;
  Wire(WebhookTo(receiver.Url()));
  fake_.SetScenario("err 'rsync: change_dir failed'; exit 23");
  const int64_t pair = NamedPair("docs");
  const int64_t job = NewJob(pair);

  ASSERT_FALSE(engine().Run({}, job, pair));
  // Waits for the first post; the shutdown after it drains the queue, so a second post for the
  // same job would show up in the count below.
  ASSERT_TRUE(Eventually([&] { return receiver.Requests().size() == 1; }));
  notifier_->Shutdown(std::chrono::steady_clock::now() + 5s);

  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].headers["user-agent"], "tidewell/" TIDEWELL_VERSION);
  const Json body = Json::parse(requests[0].body);
  // Read after the run, so the body is compared with the job as it was finally stored, not as it
  // was while running.
  const models::Job stored = GetJob(job);
  Json want = Json::object();
  want["text"] =
      "Tidewell: sync pair \"docs\" failed (exit_code): rsync exited with code 23: rsync: "
      "change_dir failed";
  want["event"] = "job.failed";
  want["job"] = models::ToJson(stored);
  want["sync_pair"] = {{"id", pair}, {"name", "docs"}};
  // Compares the whole object, so an extra or a missing key fails the test as well.
  EXPECT_EQ(body, want);
  EXPECT_EQ(body["job"]["status"], "failed");
}

TEST_F(NotifierTest, OnChoosesTheStatuses) {
  struct Case {
    std::string name;
    std::vector<std::string> on;
    std::vector<std::string> wantEvents;
  };
  const std::vector<Case> cases = {
      {"default: failed only", {"failed"}, {"job.failed"}},
      {"success and cancelled", {"success", "cancelled"}, {"job.success", "job.cancelled"}},
      {"nothing", {}, {}},
  };
  // One pair goes through a successful, a failing and a cancelled run in that order. With success
  // and cancelled chosen, the failing run in the middle must leave no trace, which gives
  // job.success followed by job.cancelled.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebhookReceiver receiver;
    Wire(WebhookTo(receiver.Url(), c.on));
    const int64_t pair = NamedPair("pair " + c.name);

    fake_.SetScenario("exit 0");
    ASSERT_TRUE(engine().Run({}, NewJob(pair), pair));
    fake_.SetScenario("exit 23");
    ASSERT_FALSE(engine().Run({}, NewJob(pair), pair));
    // Keeps the run going until it is cancelled.
    fake_.SetScenario("wait_for never");
    const int64_t cancelled = NewJob(pair);
    {
      // Run blocks until the job has ended, so it needs a thread of its own while this one
      // cancels. Waiting for the stored status makes sure the job is cancelled in mid-run rather
      // than before its start.
      BackgroundRun run(engine(), cancelled, pair);
      ASSERT_TRUE(Eventually([&] { return GetJob(cancelled).Status == "running"; }));
      ASSERT_TRUE(engine().Cancel(cancelled, pair, true));
      ASSERT_FALSE(run.Join());
    }
    // Delivered in order; shutting down waits for the rest.
    notifier_->Shutdown(std::chrono::steady_clock::now() + 5s);
    std::vector<std::string> events;
    for (const auto& r : receiver.Requests()) events.push_back(Json::parse(r.body)["event"]);
    EXPECT_EQ(events, c.wantEvents);
  }
}

TEST_F(NotifierTest, SilentReceiverDoesNotHoldUpTheJob) {
  WebhookReceiver receiver;
  receiver.SetDelay(1h);
  // The time-out is as long as the receiver's delay, so the first delivery stays in flight for the
  // whole test.
  Wire(WebhookTo(receiver.Url(), {"failed"}, 3600));
  fake_.SetScenario("exit 23");
  const int64_t pair = NamedPair("docs");

  // Each run ends while the receiver still holds the one before it.
  for (int i = 1; i <= 2; ++i) {
    const int64_t job = NewJob(pair);
    ASSERT_FALSE(engine().Run({}, job, pair));
    EXPECT_EQ(GetJob(job).Status, "failed");
    EXPECT_FALSE(engine().queue().IsRunning(pair));
    // In the first round this waits until the delivery thread is busy with job 1. In the second
    // round the count stays at 1, because job 2 has to wait in the queue behind it.
    ASSERT_TRUE(Eventually([&] { return receiver.Requests().size() == 1; }));
  }
  // Far too short for either delivery: the one in flight is stopped and logged as a failure, and
  // the one still queued is counted as dropped, hence a count of 1.
  notifier_->Shutdown(std::chrono::steady_clock::now() + 100ms);
  auto dropped = logs_.WithMsg("notify: deliveries dropped at shutdown");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["channel"], "webhook");
  EXPECT_EQ(dropped[0]["count"], 1);
  auto failed = logs_.WithMsg("notify: webhook failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], "stopped");

  // A job that ends after the shutdown is dropped.
  const int64_t late = NewJob(pair);
  // The run itself must end as usual although its observer has already shut down.
  ASSERT_FALSE(engine().Run({}, late, pair));
  auto lateDrop = logs_.WithMsg("notify: notification dropped at shutdown");
  ASSERT_EQ(lateDrop.size(), 1u);
  EXPECT_EQ(lateDrop[0]["job_id"], late);
  EXPECT_EQ(receiver.Requests().size(), 1u);
}

TEST_F(NotifierTest, FullQueueDropsWithAWarning) {
  WebhookReceiver receiver;
  receiver.SetDelay(1h);
  NotifierOptions options;
  // Room for one waiting notification; the one being delivered does not count.
  options.queueCapacity = 1;
  Wire(WebhookTo(receiver.Url(), {"failed"}, 3600), options);
  models::Job job;
  job.SyncPairID = NamedPair("docs");
  job.Status = "failed";
  job.ID = 1;
  notifier_->JobEnded({.job = job, .error = "boom"});
  // Job 1 must have left the queue before job 2 is pushed, or job 2 would find the single place
  // taken and be dropped instead of job 3.
  ASSERT_TRUE(Eventually([&] { return receiver.Requests().size() == 1; }));
  job.ID = 2;
  notifier_->JobEnded({.job = job, .error = "boom"});  // waits in the queue
  job.ID = 3;
  notifier_->JobEnded({.job = job, .error = "boom"});  // no room
  auto dropped = logs_.WithMsg("notify: queue full, notification dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["level"], "WARN");
  EXPECT_EQ(dropped[0]["job_id"], 3);
  EXPECT_EQ(dropped[0]["channel"], "webhook");
}

TEST_F(NotifierTest, CommandRunsForTheJobAndFailuresAreLogged) {
  const std::string out = data_ / "seen";
  // The script writes its variables as one line, appends the body it gets on standard input, and
  // then exits with 4 to cause the logged failure.
  const std::string script =
      data_.Write("hook",
                  "#!/bin/bash\necho \"$TIDEWELL_JOB_ID $TIDEWELL_JOB_STATUS $TIDEWELL_ERROR_CODE "
                  "$TIDEWELL_SYNC_PAIR_NAME $TIDEWELL_TRIGGER\" > '" +
                      out + "'\ncat >> '" + out + "'\nexit 4\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The statuses are left at their default, which has to include failed for the command to run
  // here.
  config::NotifyConfig cfg;
  cfg.Command = {script};
  Wire(cfg);
  fake_.SetScenario("exit 23");
  const int64_t pair = NamedPair("docs");
  const int64_t job = NewJob(pair);
  ASSERT_FALSE(engine().Run({}, job, pair));
  // Waits for the script to finish, so the file and the log can be read without polling.
  notifier_->Shutdown(std::chrono::steady_clock::now() + 10s);

  const std::string seen = ReadFile(out);
  // The first newline ends the echoed variables; what follows is the JSON body.
  const size_t firstLine = seen.find('\n');
  ASSERT_NE(firstLine, std::string::npos);
  EXPECT_EQ(seen.substr(0, firstLine), std::to_string(job) + " failed exit_code docs manual");
  const Json body = Json::parse(seen.substr(firstLine + 1));
  EXPECT_EQ(body["event"], "job.failed");
  EXPECT_EQ(body["job"], models::ToJson(GetJob(job)));
  auto failed = logs_.WithMsg("notify: command failed");
  // A single record also shows that a failing command is not run again.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["job_id"], job);
  EXPECT_EQ(failed[0]["error"], "exited with status 4");
}

TEST_F(NotifierTest, NothingConfiguredDeliversNothing) {
  WebhookReceiver receiver;
  Wire({});
  fake_.SetScenario("exit 23");
  const int64_t pair = NamedPair("docs");
  ASSERT_FALSE(engine().Run({}, NewJob(pair), pair));
  notifier_->Shutdown(std::chrono::steady_clock::now() + 1s);
  EXPECT_THAT(receiver.Requests(), IsEmpty());
  // Shows that the job did reach its end, so the empty list above is not due to a run that never
  // got that far.
  EXPECT_EQ(logs_.WithMsg("job ended").size(), 1u);
}

}  // namespace
}  // namespace tidewell::notify
