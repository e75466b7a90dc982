// Notifications as the real server sends them: a manual run that fails
// reaches the configured webhook and leaves its "job ended" record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <string_view>

#include "child.h"
#include "support/data_dir.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"
#include "support/sql_checks.h"
#include "support/webhook_receiver.h"

namespace tidewell::testing {
namespace {

using ::testing::StartsWith;

// The body of an HTTP answer.
std::string BodyOf(const std::string& answer) {
  // The first blank line ends the headers, and its four characters are skipped: "HTTP/1.1 201
  // Created\r\n\r\n{}" gives "{}". An answer without one gives an empty string, which Json::parse
  // rejects with an exception.
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// The login call passes an empty cookie, as it has none yet; the later calls pass the "name=value"
// text cut from the login answer.
std::string Post(int port, std::string_view path, const std::string& cookie,
                 const std::string& body) {
  return HttpExchange(port, "POST " + std::string(path) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: application/json\r\nCookie: " +
                                cookie + "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body);
}

TEST(NotifyProcessTest, FailedManualRunIsPostedAndLogged) {
  ScratchDir dir;
  // Declared before the server and so destroyed after it: the webhook address stays served for as
  // long as the process can post to it.
  WebhookReceiver receiver;
  // The "on" list names the outcomes to post. This test needs "failed", the crash test below
  // "cancelled".
  const std::string config = dir.Write(
      "tidewell.yaml", "notify:\n  on: [failed]\n  webhook_url: " + receiver.Url() + "\n");
  const int port = FreePort();
  Child server({.args = {"-config", config, "-data-dir", dir / "data", "-addr",
                         "127.0.0.1:" + std::to_string(port)},
                .env = {{"TIDEWELL_ADMIN_PASSWORD", "notify-test-pw"}},
                .cwd = dir.path()});
  ASSERT_TRUE(server.WaitForRecord("http server listening")) << server.err();
  ASSERT_TRUE(WaitUntilAccepting(port));

  const std::string login =
      Post(port, "/api/auth/login", "", R"({"username":"admin","password":"notify-test-pw"})");
  ASSERT_THAT(login, StartsWith("HTTP/1.1 200"));
  const size_t at = login.find("tw_token=");
  ASSERT_NE(at, std::string::npos) << login;
  const std::string cookie = login.substr(at, login.find_first_of(";\r", at) - at);

  // rsync fails on a source that does not exist.
  Json pairBody = {{"name", "docs"},
                   {"source_path", dir / "missing/"},
                   {"dest_path", dir / "dest"},
                   {"direction", "push"}};
  const std::string created = Post(port, "/api/sync-pairs", cookie, pairBody.dump());
  ASSERT_THAT(created, StartsWith("HTTP/1.1 201")) << created;
  const int64_t pair = Json::parse(BodyOf(created))["id"];
  const std::string run =
      Post(port, "/api/sync-pairs/" + std::to_string(pair) + "/run", cookie, "");
  ASSERT_THAT(run, StartsWith("HTTP/1.1 201")) << run;
  const int64_t job = Json::parse(BodyOf(run))["id"];

  // The log record and the webhook request are separate effects with no order assumed between
  // them, so each is waited for before the signal is sent.
  ASSERT_TRUE(server.WaitForRecord("job ended")) << server.err();
  ASSERT_TRUE(Eventually([&] { return !receiver.Requests().empty(); }));
  server.Signal(SIGTERM);
  Exit exit = server.Wait();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0);

  // Read again after the process has ended, so that a second post sent during the shutdown would
  // also be counted.
  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["event"], "job.failed");
  EXPECT_EQ(body["job"]["id"], job);
  EXPECT_EQ(body["job"]["trigger_type"], "manual");
  EXPECT_EQ(body["job"]["error_code"], "exit_code");
  // Compares the whole object, so an additional field in "sync_pair" would fail the test as well.
  EXPECT_EQ(body["sync_pair"], Json({{"id", pair}, {"name", "docs"}}));
  // The text is checked only up to the exit code, which is left to rsync.
  EXPECT_THAT(
      body["text"].get<std::string>(),
      StartsWith("Tidewell: sync pair \"docs\" failed (exit_code): rsync exited with code "));

  int ended = 0;
  for (const Json& r : server.Records()) {
    if (r.value("msg", "") != "job ended") continue;
    ++ended;
    EXPECT_EQ(r["level"], "WARN");
    EXPECT_EQ(r["job_id"], job);
    EXPECT_EQ(r["sync_pair_id"], pair);
    EXPECT_EQ(r["status"], "failed");
    EXPECT_EQ(r["error_code"], "exit_code");
    EXPECT_THAT(r["error"].get<std::string>(), StartsWith("rsync exited with code "));
  }
  // The checks in the loop run only for matching records; this count makes sure there was one, and
  // no second.
  EXPECT_EQ(ended, 1);
}

// A job a crashed server left "running" is ended at the next start-up, and
// that end reaches the notifications like any other.
TEST(NotifyProcessTest, JobEndedAfterACrashIsPosted) {
  ScratchDir dir;
  WebhookReceiver receiver;
  {
    // The schema must exist before the rows can be planted. The block closes this connection
    // before the server opens the same file.
    auto db = OpenMigrated(dir / "data/app.db");
    ASSERT_TRUE(db) << db.error().message();
    // The tables are new, so the first pair and the first job both get id 1, which the job row
    // refers to and the checks below expect.
    ExecSql(**db,
            "INSERT INTO sync_pairs (name, source_path, dest_path) VALUES ('docs', '/a/', '/b');"
            "INSERT INTO jobs (sync_pair_id, trigger_type, status, started_at) "
            "VALUES (1, 'scheduled', 'running', CURRENT_TIMESTAMP)");
    (void)(*db)->Close();
  }
  const std::string config = dir.Write(
      "tidewell.yaml", "notify:\n  on: [cancelled]\n  webhook_url: " + receiver.Url() + "\n");
  const int port = FreePort();
  // No administrator password is set: the job is ended by the start-up itself, so the test never
  // signs in.
  Child server({.args = {"-config", config, "-data-dir", dir / "data", "-addr",
                         "127.0.0.1:" + std::to_string(port)},
                .cwd = dir.path()});
  ASSERT_TRUE(server.WaitForRecord("http server listening")) << server.err();
  ASSERT_TRUE(Eventually([&] { return !receiver.Requests().empty(); })) << server.err();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait().status, 0);

  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["event"], "job.cancelled");
  EXPECT_EQ(body["job"]["id"], 1);
  EXPECT_EQ(body["job"]["status"], "cancelled");
  // The code is the same as for a job cancelled by an orderly shutdown; runs_test.cpp shows that
  // the two differ in their error message.
  EXPECT_EQ(body["job"]["error_code"], "cancelled_shutdown");
  EXPECT_EQ(body["sync_pair"], Json({{"id", 1}, {"name", "docs"}}));
  EXPECT_THAT(server.Messages(), ::testing::Contains("job ended"));
}

}  // namespace
}  // namespace tidewell::testing
