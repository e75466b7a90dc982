// tidewellctl as an operator runs it: the real binary against the data
// directory of a running server (the real binary too), with the server
// reading and acting on what the tool wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "child.h"
#include "common/json.h"
#include "common/time.h"
#include "support/data_dir.h"
#include "support/db_time.h"
#include "support/eventually.h"
#include "support/fake_rsync.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/sql_checks.h"
#include "terminal.h"

namespace tidewell::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// StartServer hands this to the server as the administrator's password, so it is the one that
// signs in until a test changes it. The password tests also use it as the old value that must then
// be refused with 401.
const std::string kAdminPassword = "first-password";
// The server's own form of next_run_at, at a whole minute.
const std::regex kWholeMinute(R"(\d{4}-\d\d-\d\d \d\d:\d\d:00 \+0000 UTC)");

// Takes the first list by value, so it can be extended and returned without touching the caller's.
// The order matters: Ctl uses it to put the global -data-dir option in front of the command words.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The status of an HTTP answer and the value of its tw_token cookie.
struct Answer {
  // Stays 0 when no usable status line came back, so a test that compares it with 200 or 401 fails
  // there instead of throwing.
  int status = 0;
  std::string cookie;
};

// Sends one request on a connection of its own and reads the answer until the server closes it,
// which is why the request asks for "Connection: close". The cookie parameter is the bare token:
// the name is added here, so the cookie of an earlier Answer can be passed straight back.
Answer Exchange(int port, const std::string& method, const std::string& path,
                const std::string& body, const std::string& cookie = "") {
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!cookie.empty()) request += "Cookie: tw_token=" + cookie + "\r\n";
  request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body;
  const std::string raw = HttpExchange(port, request);
  Answer answer;
  // "HTTP/1.1 " is nine characters long, so the three digits of the status are at positions 9 to
  // 11 and the text must have at least 12 characters. For "HTTP/1.1 401 ..." this gives 401.
  if (raw.starts_with("HTTP/1.1 ") && raw.size() >= 12) answer.status = std::stoi(raw.substr(9, 3));
  std::smatch m;
  // The value ends at the first semicolon or line end, which leaves the cookie's attributes out.
  // Without such a header the cookie stays empty.
  if (std::regex_search(raw, m, std::regex("Set-Cookie: tw_token=([^;\r\n]*)"))) {
    answer.cookie = m[1];
  }
  return answer;
}

// Builds the body through Json, so quotes or backslashes in a name or password are escaped. The
// answer carries both the status and the token for later calls to Exchange.
Answer SignIn(int port, const std::string& user, const std::string& password) {
  return Exchange(port, "POST", "/api/auth/login",
                  DumpJson(Json{{"username", user}, {"password", password}}));
}

// Each test gets a scratch folder and a port of its own, but no server and no database until it
// asks for them. Tests of a missing data directory depend on that: they check afterwards that the
// tool has not created one.
class CtlTest : public ::testing::Test {
 protected:
  // Only puts the path together. The folder appears when the server starts or when a test creates
  // it itself.
  std::string DataDir() const { return dir_ / "data"; }

  // tidewellctl with -data-dir pointing at the server's data directory.
  Finished Ctl(const std::vector<std::string>& args, const std::string& input = "",
               std::vector<std::pair<std::string, std::string>> env = {}) {
    // The variables in env are added to a clean environment, so TIDEWELL_ settings of the shell
    // that runs the tests cannot change the outcome. A run with exit status 1 or 2 is an ordinary
    // result here; each test judges it.
    return RunToEnd({.args = Concat({"-data-dir", DataDir()}, args),
                     .env = std::move(env),
                     .cwd = dir_.path(),
                     .program = TIDEWELLCTL_BINARY,
                     .input = input});
  }

  // The server on this fixture's data directory, once it listens.
  void StartServer() {
    // The data directory is the one Ctl passes to the tool, so both processes work on the same
    // app.db. The port was chosen when the fixture was built, and SignIn and Exchange are given
    // the same one.
    server_ = std::make_unique<Child>(SpawnOptions{
        .args = {"-data-dir", DataDir(), "-addr", "127.0.0.1:" + std::to_string(port_)},
        .env = {{"TIDEWELL_ADMIN_PASSWORD", kAdminPassword},
                {"TIDEWELL_JWT_SECRET", "a-secret-for-the-test-only"}},
        .cwd = dir_.path()});
    // The log record comes first because a server that fails to start then shows its error output
    // in the message. Only the port check after it proves that requests can connect. A failed
    // ASSERT leaves just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(server_->WaitForRecord("http server listening")) << server_->err();
    ASSERT_TRUE(WaitUntilAccepting(port_));
    OpenDb();
  }

  // The test's own connection to the database, for arranging and reading rows.
  void OpenDb() {
    // Also used without a server, by tests that need a database nobody else is working on. Those
    // create the data directory first.
    auto opened = OpenMigrated(DataDir() + "/app.db");
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  // A sync pair between two folders of the scratch directory; gives its id.
  int64_t AddPair(const std::string& name, bool enabled = true) {
    // The values become part of the SQL text, so a name must not contain a single quote. The
    // source path ends in a slash and the destination does not: rsync then copies what is inside
    // src, so src/report.txt arrives as dst/report.txt and not as dst/src/report.txt.
    ExecSql(*db_, "INSERT INTO sync_pairs (name, source_path, dest_path, enabled) VALUES ('" +
                      name + "', '" + (dir_ / "src/") + "', '" + (dir_ / "dst") + "', " +
                      (enabled ? "1" : "0") + ")");
    // The newest pair has the highest id, and no other code in these tests adds pairs between the
    // two statements.
    return QueryInt(*db_, "SELECT MAX(id) FROM sync_pairs");
  }

  // Runs after failed tests too. Where a server was started, it must end with status 0 on SIGTERM;
  // one that hangs is killed at the deadline of Wait and fails the comparison. Tests without a
  // server skip this.
  void TearDown() override {
    if (server_) {
      server_->Signal(SIGTERM);
      EXPECT_EQ(server_->Wait().status, 0) << server_->err();
    }
  }

  // Declared first and so destroyed last: the database connection and the server's Child object go
  // before the folder that both use.
  ScratchDir dir_{"tw-ctl-"};
  int port_ = FreePort();
  std::unique_ptr<Child> server_;
  std::unique_ptr<db::DB> db_;
};

// The server is never started, so the data directory named on the command line does not exist.
// Help and usage errors have to be settled before the tool looks for it.
TEST_F(CtlTest, HelpAndUsageErrorsTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  // in standard output for status 0, else in standard error
  };
  // Help that was asked for belongs in standard output with status 0, a usage error in standard
  // error with status 2. The unquoted cron case is what a shell passes on when the quotes are
  // forgotten: five words after the pair where one expression is expected, which earns a hint
  // about quoting instead of a plain "too many arguments".
  const std::vector<Case> cases = {
      {{"help"}, 0, "schedule add PAIR CRON [-disabled]"},
      {{"-h"}, 0, "Exit status: 0 on success, 1 on failure, 2 on a usage error."},
      {{"help", "schedule", "add"}, 0, "Usage: tidewellctl [global options] schedule add PAIR"},
      {{"schedule", "add", "-h"}, 0, "Usage: tidewellctl [global options] schedule add PAIR"},
      {{"help", "status"}, 0, "-max-age"},
      {{"backup", "--help"}, 0, "integrity_check"},
      {{"schedule", "-h"}, 0, "schedule remove ID"},
      {{}, 2, "no command given"},
      {{"frobnicate"}, 2, "no command named \"frobnicate\""},
      {{"schedule", "frob"}, 2, "no command named \"schedule frob\""},
      {{"help", "nothing"}, 2, "no command named \"nothing\""},
      {{"schedule", "list", "-bogus"}, 2, "unknown option: -bogus"},
      {{"schedule", "list", "extra"}, 2, "too many arguments"},
      {{"schedule", "remove"}, 2, "missing arguments"},
      {{"schedule", "remove", "x1"}, 2, "not a schedule id: x1"},
      {{"schedule", "add", "docs", "0", "3", "*", "*", "*"}, 2, "quote the cron expression"},
      {{"schedule", "next", "* * * * *", "-n", "0"}, 2, "-n wants a whole number"},
      {{"status", "-max-age", "soon"}, 2, "-max-age wants a whole number of hours"},
      {{"status", "-json=yes"}, 2, "-json takes no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Finished run = Ctl(c.args);
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, c.status) << run.err;
    EXPECT_THAT(c.status == 0 ? run.out : run.err, HasSubstr(c.text));
    // A usage error also shows how the command is called, besides the specific message checked
    // above.
    if (c.status == 2) {
      EXPECT_THAT(run.err, HasSubstr("Usage: tidewellctl"));
    }
  }
  // Checked once at the end, so a single case that created the directory is enough to fail the
  // test.
  EXPECT_FALSE(std::filesystem::exists(DataDir()));
}

TEST_F(CtlTest, VersionIsTheServersAndTouchesNothing) {
  ScratchDir cwd;
  // The server's own output is the expected value, so a version bump needs no change here. The
  // pattern only makes sure that it is three numbers and a newline, since two equally wrong
  // outputs would also compare equal.
  Finished server = RunToEnd({.args = {"-version"}, .cwd = cwd.path()});
  ASSERT_EQ(server.exit.status, 0) << server.err;
  EXPECT_TRUE(std::regex_match(server.out, std::regex(R"(\d+\.\d+\.\d+\n)"))) << server.out;
  for (const char* flag : {"-version", "--version"}) {
    SCOPED_TRACE(flag);
    // Calls RunToEnd directly because Ctl would put its own -data-dir first. The directory named
    // here does not exist, so success shows that the version is given without opening it.
    Finished run = RunToEnd({.args = {flag, "-data-dir", "/nonexistent/data"},
                             .cwd = cwd.path(),
                             .program = TIDEWELLCTL_BINARY});
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 0) << run.err;
    EXPECT_EQ(run.out, server.out);
    EXPECT_EQ(run.err, "");
  }
  // The working directory is fresh, so a data folder or file created relative to it by either
  // program would show up here.
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

TEST_F(CtlTest, ScheduleNextNeedsNoDataDirectory) {
  ScratchDir cwd;
  const Time before = Now();
  // TZ holds a complete POSIX rule: one hour east of UTC, with summer time from the last Sunday of
  // March to the last Sunday of October. The test therefore does not depend on the machine's time
  // zone files or on its own zone.
  Finished run = RunToEnd({.args = {"schedule", "next", "30 2 * * *", "-json", "-n", "4"},
                           .env = {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}},
                           .cwd = cwd.path(),
                           .program = TIDEWELLCTL_BINARY});
  ASSERT_EQ(run.exit.status, 0) << run.err;
  const Json runs = Json::parse(run.out);
  ASSERT_EQ(runs.size(), 4u);
  // Starts at the time before the tool ran, so the first run must lie after that moment and each
  // later one after the run before it.
  Time previous = before;
  for (const Json& r : runs) {
    const std::string utc = r["utc"];
    const std::string local = r["local"];
    EXPECT_TRUE(utc.ends_with("T02:30:00Z")) << utc;
    // 02:30 UTC is 03:30 in winter and 04:30 in summer in this zone.
    EXPECT_TRUE(local.ends_with("T03:30:00+01:00") || local.ends_with("T04:30:00+02:00")) << local;
    auto t = ParseRfc3339(utc);
    ASSERT_TRUE(t);
    EXPECT_GT(*t, previous);
    // The two texts differ in offset but must name the same instant: 02:30:00Z and 04:30:00+02:00
    // are equal once parsed.
    EXPECT_EQ(*ParseRfc3339(local), *t);
    previous = *t;
  }
  // A daily run is less than a day away, so a larger gap would mean that one was skipped. Asked at
  // 10:00 UTC, for example, the first run at 02:30 is 16.5 hours ahead.
  EXPECT_LT(*ParseRfc3339(runs[0]["utc"].get<std::string>()), before + std::chrono::hours(24));

  Finished text = RunToEnd({.args = {"schedule", "next", "30 2 * * *"},
                            .env = {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}},
                            .cwd = cwd.path(),
                            .program = TIDEWELLCTL_BINARY});
  EXPECT_EQ(text.exit.status, 0);
  EXPECT_THAT(text.out, HasSubstr("02:30:00 UTC"));
  EXPECT_THAT(text.out, HasSubstr("The server evaluates schedules in UTC."));
  // Seven lines in all: five runs, the number listed when -n is not given, and two lines of other
  // text.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 1 + 5 + 1);
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

TEST_F(CtlTest, RunsMoreThanAYearApartAreAcceptedAndListed) {
  ScratchDir cwd;
  // Both day fields are restricted here, and both must match: each run has to be a 13th that is
  // also a Friday. Many cron programs take either one as enough, which would list ordinary Fridays
  // as well. Such dates can be up to 14 months apart, so the search must reach beyond one year.
  Finished next = RunToEnd({.args = {"schedule", "next", "0 0 13 * 5", "-json", "-n", "5"},
                            .cwd = cwd.path(),
                            .program = TIDEWELLCTL_BINARY});
  ASSERT_EQ(next.exit.status, 0) << next.err;
  const Json runs = Json::parse(next.out);
  ASSERT_EQ(runs.size(), 5u);
  for (const Json& r : runs) {
    const std::string utc = r["utc"];
    EXPECT_TRUE(utc.ends_with("-13T00:00:00Z")) << utc;
    auto t = ParseRfc3339(utc);
    ASSERT_TRUE(t);
    // Rounding down to whole days gives the calendar date in UTC, from which chrono derives the
    // weekday without using a local zone.
    EXPECT_EQ(std::chrono::weekday(std::chrono::floor<std::chrono::days>(*t)), std::chrono::Friday)
        << utc;
  }

  ASSERT_NO_FATAL_FAILURE(StartServer());
  AddPair("docs");
  // February 29 is usually up to four years ahead, and eight around a century year that is no leap
  // year. The expression must still be stored with a real next run.
  Finished added = Ctl({"schedule", "add", "docs", "0 0 29 2 *"});
  ASSERT_EQ(added.exit.status, 0) << added.err;
  EXPECT_THAT(QueryText(*db_, "SELECT next_run_at FROM schedules WHERE id = 1"),
              HasSubstr("-02-29 00:00:00 +0000 UTC"));
}

TEST_F(CtlTest, MistakesAreRefusedWithTheParserErrorAndAHint) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  AddPair("docs");
  struct Case {
    std::string pair, cron;
    std::vector<std::string> err;
  };
  // Each case pairs the parser's complaint with the advice that follows from it. In '0 0 3 * * *'
  // the first of six fields is taken for seconds, and dropping it leaves '0 3 * * *'. '0 0 31 2 *'
  // has valid fields but no such date exists. "99" is looked up as an id as well as a name, so it
  // gets the same message as "nope".
  const std::vector<Case> cases = {
      {"docs", "0 3 * * MON", {"day of week: invalid value: MON", "try '0 3 * * 1'"}},
      {"docs", "0 0 1 JAN *", {"month: invalid value: JAN", "try '0 0 1 1 *'"}},
      {"docs", "0 0 3 * * *", {"expected 5 fields, got 6", "without the seconds, try '0 3 * * *'"}},
      {"docs", "@daily", {"expected 5 fields, got 1", "write '0 0 * * *'"}},
      {"docs", "", {"expected 5 fields, got 0", "the expression is empty"}},
      {"docs", "0 0 * * 7", {"value 7 out of range [0,6]", "Sunday is 0"}},
      {"docs", "0 3 * * mon-fri", {"does not read it as it is written", "try '0 3 * * 1-5'"}},
      {"docs", "0 0 31 2 *", {"the expression matches no date at all"}},
      {"nope", "0 3 * * *", {"no sync pair with the id or name \"nope\""}},
      {"99", "0 3 * * *", {"no sync pair with the id or name \"99\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cron);
    Finished run = Ctl({"schedule", "add", c.pair, c.cron});
    // Status 1 and not 2: the command line itself is well formed, and what it asks for is refused.
    EXPECT_EQ(run.exit.status, 1);
    for (const auto& part : c.err) EXPECT_THAT(run.err, HasSubstr(part));
    EXPECT_EQ(run.out, "");
  }
  // Counted after the whole table, so none of the refused expressions or pairs may have left a row
  // behind.
  EXPECT_EQ(QueryInt(*db_, "SELECT count(*) FROM schedules"), 0);

  // A disabled pair takes the schedule, with a warning.
  const int64_t old = AddPair("old", false);
  Finished run = Ctl({"schedule", "add", "old", "0 3 * * *"});
  EXPECT_EQ(run.exit.status, 0) << run.err;
  EXPECT_THAT(run.err,
              HasSubstr("warning: sync pair " + std::to_string(old) + " \"old\" is disabled"));
  // The schedule itself is stored as enabled; only the pair is switched off, and adding a schedule
  // does not change that.
  EXPECT_EQ(QueryInt(*db_, "SELECT count(*) FROM schedules WHERE sync_pair_id = " +
                               std::to_string(old) + " AND enabled = 1"),
            1);
}

// Follows schedule 1 through add, disable, enable, set and remove, and reads the row itself after
// the changes. The steps build on each other, so their order matters.
TEST_F(CtlTest, SchedulesAreWrittenInTheServersFormat) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const int64_t pair = AddPair("docs");
  // Taken before the tool runs, so it is a lower bound for the next runs calculated afterwards.
  const Time before = Now();
  Finished added = Ctl({"schedule", "add", "docs", "*/5 * * * *"});
  ASSERT_EQ(added.exit.status, 0) << added.err;
  EXPECT_THAT(added.out, HasSubstr("added schedule 1: sync pair " + std::to_string(pair) +
                                   " \"docs\", '*/5 * * * *', enabled"));
  EXPECT_THAT(added.out, HasSubstr("UTC"));
  EXPECT_EQ(std::count(added.out.begin(), added.out.end(), '\n'), 2 + 3);

  const std::string next = QueryText(*db_, "SELECT next_run_at FROM schedules WHERE id = 1");
  EXPECT_TRUE(std::regex_match(next, kWholeMinute)) << next;
  const Time nextAt = At(next);
  EXPECT_GT(nextAt, before);
  EXPECT_LE(nextAt, before + std::chrono::minutes(5));
  // Time's 128-bit durations have no stream output, so no EXPECT_EQ.
  EXPECT_TRUE(nextAt.time_since_epoch() % std::chrono::minutes(5) == Time::duration::zero());

  Finished listed = Ctl({"schedule", "list", "-json"});
  ASSERT_EQ(listed.exit.status, 0) << listed.err;
  const Json list = Json::parse(listed.out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], 1);
  EXPECT_EQ(list[0]["sync_pair_id"], pair);
  EXPECT_EQ(list[0]["sync_pair_name"], "docs");
  EXPECT_EQ(list[0]["cron_expr"], "*/5 * * * *");
  EXPECT_EQ(list[0]["enabled"], true);
  // The row holds the server's text form and the list prints RFC 3339, so the expected text is
  // made from the parsed instant and not from the column.
  EXPECT_EQ(list[0]["next_run_at"], FormatRfc3339(nextAt));
  EXPECT_EQ(list[0]["last_job_id"], nullptr);

  // A schedule disabled for long gets a fresh next run when enabled again.
  EXPECT_EQ(Ctl({"schedule", "disable", "1"}).exit.status, 0);
  EXPECT_EQ(QueryInt(*db_, "SELECT enabled FROM schedules WHERE id = 1"), 0);
  // Puts a long past time into the row while it is disabled. If enable only flipped the flag, this
  // time would stay, and the checks below would find a run from 2020.
  ExecSql(*db_, "UPDATE schedules SET next_run_at = '2020-01-01 00:00:00' WHERE id = 1");
  EXPECT_EQ(Ctl({"schedule", "enable", "1"}).exit.status, 0);
  EXPECT_EQ(QueryInt(*db_, "SELECT enabled FROM schedules WHERE id = 1"), 1);
  const std::string enabledNext = QueryText(*db_, "SELECT next_run_at FROM schedules WHERE id = 1");
  EXPECT_TRUE(std::regex_match(enabledNext, kWholeMinute)) << enabledNext;
  EXPECT_GT(At(enabledNext), before);

  Finished set = Ctl({"schedule", "set", "1", "15 4 * * *"});
  EXPECT_EQ(set.exit.status, 0) << set.err;
  EXPECT_EQ(QueryText(*db_, "SELECT cron_expr FROM schedules WHERE id = 1"), "15 4 * * *");
  // set must replace the expression and the next run together; otherwise the old five-minute time
  // would still stand beside the new daily expression.
  EXPECT_THAT(QueryText(*db_, "SELECT next_run_at FROM schedules WHERE id = 1"),
              HasSubstr(" 04:15:00 +0000 UTC"));
  // A refused expression leaves the stored one in place: after the failed '15 4 * * SUN' the row
  // still reads '15 4 * * *'.
  EXPECT_EQ(Ctl({"schedule", "set", "1", "15 4 * * SUN"}).exit.status, 1);
  EXPECT_EQ(QueryText(*db_, "SELECT cron_expr FROM schedules WHERE id = 1"), "15 4 * * *");

  // A pair named by its id; a disabled schedule still gets its next run.
  Finished byId = Ctl({"schedule", "add", std::to_string(pair), "0 3 * * *", "-disabled"});
  EXPECT_EQ(byId.exit.status, 0) << byId.err;
  EXPECT_EQ(QueryInt(*db_, "SELECT enabled FROM schedules WHERE id = 2"), 0);
  EXPECT_THAT(QueryText(*db_, "SELECT next_run_at FROM schedules WHERE id = 2"),
              HasSubstr(" 03:00:00 +0000 UTC"));

  Finished table = Ctl({"schedule", "list"});
  EXPECT_EQ(table.exit.status, 0);
  EXPECT_THAT(table.out, HasSubstr("15 4 * * *"));
  EXPECT_THAT(table.out, HasSubstr(std::to_string(pair) + " docs"));

  EXPECT_EQ(Ctl({"schedule", "remove", "1"}).exit.status, 0);
  EXPECT_THAT(QueryColumn(*db_, "SELECT id FROM schedules"), ElementsAre("2"));
  // Schedule 1 has just been removed, so each changing command must report the missing id. An
  // UPDATE or DELETE that matches no row is no error in SQL, so the tool has to notice this by
  // itself.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"schedule", "remove", "1"},
                                             {"schedule", "enable", "1"},
                                             {"schedule", "disable", "1"},
                                             {"schedule", "set", "1", "* * * * *"}}) {
    Finished missing = Ctl(args);
    EXPECT_EQ(missing.exit.status, 1) << args[1];
    EXPECT_THAT(missing.err, HasSubstr("no schedule with id 1"));
  }
}

// Rows written by SQL that the time reader or the flag rule refuses: the
// list shows the others and names each such row; the changing commands
// work on it and so repair it.
TEST_F(CtlTest, UnreadableSchedulesAreListedApartAndRepairedByTheCommands) {
  // No server runs in this test, so nothing but the tool changes the broken rows. The directory
  // has to be made by hand before the database can be opened in it.
  std::filesystem::create_directories(DataDir());
  ASSERT_NO_FATAL_FAILURE(OpenDb());
  const int64_t pair = AddPair("docs");
  // Stores the time and the flag as given, without the checks the tool makes, and returns the id
  // of the new row.
  const auto insert = [&](const std::string& next, int enabled) {
    ExecSql(*db_, "INSERT INTO schedules (sync_pair_id, cron_expr, next_run_at, enabled) VALUES (" +
                      std::to_string(pair) + ", '15 4 * * *', '" + next + "', " +
                      std::to_string(enabled) + ")");
    return QueryInt(*db_, "SELECT MAX(id) FROM schedules");
  };
  // A readable row that stays through all the cases, to show that a broken neighbour does not hide
  // it from the list.
  const int64_t good = insert("2026-12-21 03:00:00 +0000 UTC", 1);

  struct Step {
    std::vector<std::string> args;  // after "schedule", the id appended
    bool leftOver;                  // the row still cannot be read afterwards
  };
  struct Case {
    std::string name, next;
    int enabled;
    std::string cause;  // part of the reported cause
    std::vector<Step> steps;
    int enabledAfter;
    std::string nextAfter = {};  // empty: a fresh whole minute was stored
  };
  // "Both broken" shows why a case can need two steps. disable turns flag 7 into 0 but leaves the
  // year-zero time, so the row is still unreadable; set then stores a new time and keeps the flag
  // at 0. In "flag 2, disable" the time was readable, so it must survive unchanged.
  const std::vector<Case> cases = {
      {"year zero, set",
       "0000-01-01 00:00:00",
       1,
       "next_run_at",
       {{{"set", "0 5 * * *"}, false}},
       1},
      {"not a time, enable", "tomorrow", 0, "next_run_at", {{{"enable"}, false}}, 1},
      {"flag 2, disable",
       "2026-12-21 03:00:00",
       2,
       "invalid boolean value 2",
       {{{"disable"}, false}},
       0,
       "2026-12-21 03:00:00"},
      {"flag 2, enable",
       "2026-12-21 03:00:00",
       2,
       "invalid boolean value 2",
       {{{"enable"}, false}},
       1},
      {"both broken, disable then set",
       "0000-01-01 00:00:00",
       7,
       "",
       {{{"disable"}, true}, {{"set", "0 5 * * *"}, false}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case adds one row and deletes it at its end, so the list has exactly two entries: the
    // good one first, then the broken one.
    const int64_t id = insert(c.next, c.enabled);
    const std::string ids = std::to_string(id);

    Finished text = Ctl({"schedule", "list"});
    // A row that cannot be read is reported as part of the list and does not make the command
    // fail.
    EXPECT_EQ(text.exit.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("schedule " + ids + " cannot be read: "));
    EXPECT_THAT(text.out, HasSubstr(std::to_string(good) + "   " + std::to_string(pair) + " docs"));
    Finished json = Ctl({"schedule", "list", "-json"});
    ASSERT_EQ(json.exit.status, 0) << json.err;
    const Json listed = Json::parse(json.out);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], good);
    EXPECT_EQ(listed[0]["cron_expr"], "15 4 * * *");
    // The broken entry holds an id and an error and nothing else, so a reader of the JSON cannot
    // take half-read values for real ones.
    EXPECT_EQ(listed[1].size(), 2u) << listed[1];
    EXPECT_EQ(listed[1]["id"], id);
    EXPECT_THAT(listed[1]["error"].get<std::string>(), HasSubstr(c.cause));

    for (const Step& step : c.steps) {
      // The id goes between the command word and the remaining arguments: the step {"set", "0 5 *
      // * *"} for row 3 becomes schedule set 3 '0 5 * * *'.
      std::vector<std::string> args = {"schedule", step.args[0], ids};
      args.insert(args.end(), step.args.begin() + 1, step.args.end());
      Finished run = Ctl(args);
      EXPECT_EQ(run.exit.status, 0) << step.args[0] << ": " << run.err;
      // Compares the presence of the warning with what the step expects, so a missing warning
      // fails and so does one after a full repair.
      EXPECT_EQ(run.err.find("schedule " + ids + " still cannot be read") != std::string::npos,
                step.leftOver)
          << step.args[0] << ": " << run.err;
    }
    Finished after = Ctl({"schedule", "list", "-json"});
    ASSERT_EQ(after.exit.status, 0) << after.err;
    const Json repaired = Json::parse(after.out);
    ASSERT_EQ(repaired.size(), 2u);
    EXPECT_FALSE(repaired[1].contains("error")) << repaired[1];
    EXPECT_EQ(repaired[1]["enabled"], c.enabledAfter == 1);
    // Reads the stored flag besides the listed one: the column itself must hold 0 or 1 afterwards,
    // not just a value that is shown as true or false.
    EXPECT_EQ(QueryInt(*db_, "SELECT enabled FROM schedules WHERE id = " + ids), c.enabledAfter);
    const std::string next = QueryText(*db_, "SELECT next_run_at FROM schedules WHERE id = " + ids);
    if (c.nextAfter.empty()) {
      EXPECT_TRUE(std::regex_match(next, kWholeMinute)) << next;
    } else {
      EXPECT_EQ(next, c.nextAfter);
    }
    ExecSql(*db_, "DELETE FROM schedules WHERE id = " + ids);
  }
}

TEST_F(CtlTest, PasswdThroughAPipeThenSignIn) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // Signs in before the change for two reasons: it proves that the first password worked, and it
  // keeps a token from before the change for the check further down.
  const Answer before = SignIn(port_, "admin", kAdminPassword);
  ASSERT_EQ(before.status, 200);
  ASSERT_FALSE(before.cookie.empty());

  Finished changed = Ctl({"passwd"}, "second-password\n");
  ASSERT_EQ(changed.exit.status, 0) << changed.err;
  EXPECT_THAT(changed.out, HasSubstr("stay valid until their tokens expire"));
  // Both outputs are searched, so the new password may appear neither in the confirmation nor in a
  // warning.
  EXPECT_THAT(changed.out + changed.err, Not(HasSubstr("second-password")));

  EXPECT_EQ(SignIn(port_, "admin", "second-password").status, 200);
  EXPECT_EQ(SignIn(port_, "admin", kAdminPassword).status, 401);
  // As the tool says: a sign-in made before keeps working.
  EXPECT_EQ(Exchange(port_, "GET", "/api/auth/me", "", before.cookie).status, 200);

  // The line ends as on Windows. The sign-in below uses the password without the carriage return,
  // so the tool must have removed that too. No user "ops" exists yet, so this creates one instead
  // of changing one.
  Finished created = Ctl({"passwd", "ops"}, "ops-password\r\n");
  ASSERT_EQ(created.exit.status, 0) << created.err;
  EXPECT_THAT(created.out, HasSubstr("created user \"ops\""));
  EXPECT_EQ(SignIn(port_, "ops", "ops-password").status, 200);

  // The configured administrator name is the default user.
  Finished named = Ctl({"passwd"}, "boss-password\n", {{"TIDEWELL_ADMIN_USER", "boss"}});
  EXPECT_EQ(named.exit.status, 0) << named.err;
  EXPECT_EQ(SignIn(port_, "boss", "boss-password").status, 200);

  // One input is an empty line, the other ends before any line came. Both are refused, so a script
  // with an unset variable cannot leave an account with an empty password.
  for (const std::string input : {"\n", ""}) {
    Finished empty = Ctl({"passwd"}, input);
    EXPECT_EQ(empty.exit.status, 1);
    EXPECT_THAT(empty.err, HasSubstr("empty passwords are not accepted"));
  }
  EXPECT_EQ(Ctl({"passwd"}, std::string(73, 'x') + "\n").exit.status, 1);
  // Neither the empty inputs nor the one of 73 characters may have changed anything; the last
  // accepted password still signs in.
  EXPECT_EQ(SignIn(port_, "admin", "second-password").status, 200);
}

// Typed at a terminal: asked twice, shown neither time, changed only when
// both agree.
TEST_F(CtlTest, PasswdOnATerminalAsksTwiceWithoutEcho) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  struct Case {
    std::string name, first, second;
    int status;
    std::string says;
    std::string valid;  // the password that signs in afterwards
  };
  const std::vector<Case> cases = {
      {"mismatch", "typed-once", "typed-twice", 1, "the passwords do not match; nothing changed",
       kAdminPassword},
      {"match", "typed-password", "typed-password", 0, "password of user \"admin\" changed",
       "typed-password"},
  };
  // The password in force when a case begins. The cases share one server, so the second starts
  // from what the first left behind.
  std::string before = kAdminPassword;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalChild passwd(TIDEWELLCTL_BINARY, {"-data-dir", DataDir(), "passwd"});
    // Waiting for the prompt before typing matters: a terminal shows what arrives while echo is
    // still on, so text sent too early could appear and fail the checks below for the wrong
    // reason.
    ASSERT_TRUE(passwd.WaitFor("New password: ")) << passwd.shown();
    passwd.Type(c.first + "\n");
    ASSERT_TRUE(passwd.WaitFor("Retype new password: ")) << passwd.shown();
    passwd.Type(c.second + "\n");
    const Exit exit = passwd.Wait();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, c.status) << passwd.shown();
    // The terminal shows output and errors mixed, so one text is searched for the message and for
    // both passwords.
    EXPECT_THAT(passwd.shown(), HasSubstr(c.says));
    EXPECT_THAT(passwd.shown(), Not(HasSubstr(c.first)));
    EXPECT_THAT(passwd.shown(), Not(HasSubstr(c.second)));

    EXPECT_EQ(SignIn(port_, "admin", c.valid).status, 200);
    // Tries the passwords that must not work. After the mismatch these are both typed ones, as the
    // old one is still valid; after the match both typed ones are the valid password and are
    // skipped, which leaves the old one to be refused.
    for (const std::string& other : {before, c.first, c.second}) {
      if (other == c.valid) continue;
      EXPECT_EQ(SignIn(port_, "admin", other).status, 401) << other;
    }
    before = c.valid;
  }
}

TEST_F(CtlTest, BackupDuringARunningJob) {
  FakeRsync rsync;
  rsync.SetScenario("out 'started\\n'\nwait_for go\n");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const int64_t pair = AddPair("docs");
  const Answer session = SignIn(port_, "admin", kAdminPassword);
  ASSERT_EQ(Exchange(port_, "POST", "/api/sync-pairs/" + std::to_string(pair) + "/run", "",
                     session.cookie)
                .status,
            201);
  // The request answers without waiting for the job to end, so the test waits until the row says
  // running. Otherwise the backup could catch an earlier state.
  ASSERT_TRUE(Eventually(
      [&] { return QueryText(*db_, "SELECT status FROM jobs WHERE id = 1") == "running"; }));
  // A key folder of its own below ssh/, as stored keys have.
  std::filesystem::create_directories(DataDir() + "/ssh/keys");
  WriteFile(DataDir() + "/ssh/keys/7", "private\n");
  std::filesystem::permissions(DataDir() + "/ssh/keys/7", std::filesystem::perms(0600));

  const std::string target = dir_ / "backup";
  Finished run = Ctl({"backup", target});
  // Released before the result is checked: a failed ASSERT leaves the test at once, and the job
  // would otherwise still be waiting when the server is told to stop.
  rsync.Release("go");
  ASSERT_EQ(run.exit.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("wrote " + target + "/app.db"));
  EXPECT_THAT(run.out, HasSubstr("integrity_check ok"));

  EXPECT_EQ(FileMode(target), 0700);
  EXPECT_EQ(FileMode(target + "/app.db"), 0600);
  // The modes of the key files are fixed values. The one of ssh/keys is read from the original,
  // because create_directories made that folder with a mode that depends on the umask of the test
  // run.
  for (const auto& [rel, mode] :
       std::vector<std::pair<std::string, int>>{{"ssh", 0700},
                                                {"ssh/id_ed25519", 0600},
                                                {"ssh/id_ed25519.pub", 0644},
                                                {"ssh/keys", FileMode(DataDir() + "/ssh/keys")},
                                                {"ssh/keys/7", 0600}}) {
    EXPECT_EQ(FileMode(target + "/" + rel), mode) << rel;
    // Only files have content to compare; the two folders end with the mode check.
    if (std::filesystem::is_regular_file(target + "/" + rel)) {
      EXPECT_EQ(ReadFile(target + "/" + rel), ReadFile(DataDir() + "/" + rel)) << rel;
    }
  }

  // The copy is a database of its own: whole, with the job as it was.
  {
    // Opened through SQLite itself and read-only, so the check cannot migrate or repair the copy
    // before looking at it.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2((target + "/app.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> copy(raw, sqlite3_close);
    // Gives the first column of the first row as text, or an empty text when the statement fails
    // or has no row. The text belongs to the statement, so it is copied into out before the
    // statement is finalized.
    auto first = [&](const char* sql) {
      sqlite3_stmt* stmt = nullptr;
      std::string out;
      if (sqlite3_prepare_v2(copy.get(), sql, -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      }
      sqlite3_finalize(stmt);
      return out;
    };
    EXPECT_EQ(first("PRAGMA integrity_check"), "ok");
    // The copy keeps the moment of the backup: its job stays at running, while the same job in the
    // live database goes on to success below.
    EXPECT_EQ(first("SELECT status FROM jobs WHERE id = 1"), "running");
    EXPECT_EQ(first("SELECT username FROM users"), "admin");
  }
  ASSERT_TRUE(Eventually(
      [&] { return QueryText(*db_, "SELECT status FROM jobs WHERE id = 1") == "success"; }));

  // The target now exists, so a second backup to the same place is refused and the first one is
  // not overwritten.
  Finished again = Ctl({"backup", target});
  EXPECT_EQ(again.exit.status, 1);
  EXPECT_THAT(again.err, HasSubstr("mkdir " + target + ": file exists"));
}

TEST_F(CtlTest, StatusExitCodesFollowTheLastRuns) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const int64_t good = AddPair("good");
  const int64_t bad = AddPair("bad");
  const int64_t off = AddPair("off", false);
  // Adds a finished job that ended the given number of hours ago and took one minute. Without a
  // code the error column is NULL. The ids count up from 1 in the order of the calls, so the
  // failed job of "bad" is job 3.
  auto job = [&](int64_t pair, const std::string& status, std::chrono::hours ago,
                 const std::string& code = "") {
    ExecSql(*db_,
            "INSERT INTO jobs (sync_pair_id, status, started_at, finished_at, error_code) "
            "VALUES (" +
                std::to_string(pair) + ", '" + status + "', '" +
                FormatDbTimestamp(Now() - ago - std::chrono::minutes(1)) + "', '" +
                FormatDbTimestamp(Now() - ago) + "', " +
                (code.empty() ? "NULL" : "'" + code + "'") + ")");
  };
  job(good, "success", std::chrono::hours(3));
  job(bad, "success", std::chrono::hours(2));
  // "bad" has an older success and a newer failure, so the result shows that the latest run
  // decides and not the best one.
  job(bad, "failed", std::chrono::hours(1), "exit_code");
  job(off, "failed", std::chrono::hours(1), "rsync_error");

  Finished failing = Ctl({"status"});
  EXPECT_EQ(failing.exit.status, 1);
  EXPECT_THAT(failing.err, HasSubstr("sync pair " + std::to_string(bad) +
                                     " \"bad\": last run (job 3) failed: exit_code"));
  EXPECT_THAT(failing.err, Not(HasSubstr("\"off\"")));  // disabled pairs do not count
  EXPECT_THAT(failing.out, HasSubstr("exit_code"));

  Finished json = Ctl({"status", "-json"});
  EXPECT_EQ(json.exit.status, 1);
  const Json pairs = Json::parse(json.out);
  ASSERT_EQ(pairs.size(), 3u);
  // Indexed by name, so the checks do not depend on the order in which the pairs are listed.
  std::map<std::string, Json> byName;
  for (const Json& p : pairs) byName[p["name"]] = p;
  EXPECT_EQ(byName["bad"]["ok"], false);
  EXPECT_EQ(byName["bad"]["last_status"], "failed");
  EXPECT_EQ(byName["bad"]["last_error_code"], "exit_code");
  EXPECT_EQ(byName["bad"]["last_job_id"], 3);
  EXPECT_EQ(byName["good"]["ok"], true);
  EXPECT_EQ(byName["good"]["problem"], nullptr);
  EXPECT_EQ(byName["off"]["enabled"], false);
  // The last run of "off" failed as well, but the pair is disabled, so it is listed as ok and does
  // not affect the exit status.
  EXPECT_EQ(byName["off"]["ok"], true);
  EXPECT_EQ(byName["good"]["last_success_at"], byName["good"]["last_run_at"]);

  // A later success clears the failure; the age limit then decides.
  job(bad, "success", std::chrono::hours(0));
  EXPECT_EQ(Ctl({"status"}).exit.status, 0);
  struct Case {
    std::string hours;
    int status;
  };
  // The last success of "good" is three hours old: a limit of 2 is exceeded, a limit of 4 is not.
  // "bad" has just succeeded and passes both, so "good" alone decides the status.
  for (const auto& c : std::vector<Case>{{"2", 1}, {"4", 0}}) {
    Finished aged = Ctl({"status", "-max-age", c.hours});
    EXPECT_EQ(aged.exit.status, c.status) << c.hours;
    if (c.status == 1) {
      EXPECT_THAT(aged.err, HasSubstr("\"good\": last success 3 hours ago, more than 2"));
    }
  }
  // A pair that has never run has no age to compare, and with a limit set this counts as a
  // problem. The option is written with two dashes and an equals sign here, the other accepted
  // spelling.
  const int64_t fresh = AddPair("fresh");
  Finished never = Ctl({"status", "--max-age=4"});
  EXPECT_EQ(never.exit.status, 1);
  EXPECT_THAT(never.err, HasSubstr("sync pair " + std::to_string(fresh) +
                                   " \"fresh\": no successful run yet"));
}

TEST_F(CtlTest, NewerSchemaIsRefusedUntouched) {
  std::filesystem::create_directories(DataDir());
  ASSERT_NO_FATAL_FAILURE(OpenDb());
  // One extra row in the migration table is enough to make the database look as if a newer program
  // had written it. The tables themselves are unchanged, so only this check can stop the commands.
  ExecSql(*db_, "INSERT INTO schema_migrations (version) VALUES ('9999_future.sql')");
  // Commands that only read are refused too, since a newer schema may give the columns they read
  // another meaning.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"schedule", "list"}, {"status"}, {"backup", dir_ / "b"}}) {
    Finished run = Ctl(args);
    EXPECT_EQ(run.exit.status, 1) << args[0];
    EXPECT_THAT(run.err, HasSubstr("has migration 9999_future.sql, newer than this tidewellctl"));
  }
  Finished passwd = Ctl({"passwd"}, "password\n");
  EXPECT_EQ(passwd.exit.status, 1);
  // No server has run here to create an administrator, so a count of 0 means that passwd wrote no
  // user before it gave up.
  EXPECT_EQ(QueryInt(*db_, "SELECT count(*) FROM users"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b"));
}

TEST_F(CtlTest, MissingDatabaseIsNamedNotCreated) {
  Finished run = Ctl({"schedule", "list"});
  EXPECT_EQ(run.exit.status, 1);
  // SQLite by default creates a database file that is missing when it opens one. The tool has to
  // name the path instead, so a mistyped directory is noticed and does not turn into a new, empty
  // installation.
  EXPECT_THAT(run.err, HasSubstr("no database at " + DataDir() + "/app.db"));
  EXPECT_FALSE(std::filesystem::exists(DataDir()));
}

// The server as it runs in production, with its one-minute tick, runs a
// schedule that only tidewellctl wrote. Slow: up to two minutes.
TEST_F(CtlTest, ServerRunsAScheduleAddedByTheToolAtItsRealTick) {
  std::filesystem::create_directories(dir_ / "src");
  WriteFile(dir_ / "src/report.txt", "quarterly\n");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  AddPair("reports");
  Finished added = Ctl({"schedule", "add", "reports", "* * * * *"});
  ASSERT_EQ(added.exit.status, 0) << added.err;
  // Remembered before the first run, to see later that the server has moved the schedule on.
  const std::string first = QueryText(*db_, "SELECT next_run_at FROM schedules WHERE id = 1");

  ASSERT_TRUE(Eventually(
      [&] {
        // Waits for a failed job as well as a successful one. A failure then ends the wait at once
        // and shows up in the status check below, instead of using up the three minutes.
        return QueryInt(*db_,
                        "SELECT count(*) FROM jobs WHERE trigger_type = 'scheduled' AND "
                        "status IN ('success', 'failed')") > 0;
      },
      std::chrono::minutes(3)))
      << server_->err();
  EXPECT_EQ(QueryText(*db_, "SELECT status FROM jobs WHERE trigger_type = 'scheduled'"), "success");
  // The copied file proves that the job did its work and was not merely recorded as a success.
  EXPECT_EQ(ReadFile(dir_ / "dst/report.txt"), "quarterly\n");
  // The server moved the next run on once the job had ended.
  ASSERT_TRUE(Eventually([&] {
    return At(QueryText(*db_, "SELECT next_run_at FROM schedules WHERE id = 1")) > At(first);
  }));

  Finished listed = Ctl({"schedule", "list", "-json"});
  ASSERT_EQ(listed.exit.status, 0);
  EXPECT_EQ(Json::parse(listed.out)[0]["last_job_status"], "success");
  EXPECT_EQ(Ctl({"status"}).exit.status, 0);
}

TEST_F(CtlTest, PairGuardShowsAndSetsTheGuardValues) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const int64_t pair = AddPair("docs");
  const std::string id = std::to_string(pair);

  // Nothing has been stored for the pair yet, so the four values come from the configuration and
  // are marked as such. After a change that mark is missing from the stored ones.
  Finished shown = Ctl({"pair", "guard", "docs"});
  ASSERT_EQ(shown.exit.status, 0) << shown.err;
  EXPECT_EQ(shown.out, "sync pair " + id +
                           " (docs)\n"
                           "  max-delete-percent  50 (configuration)\n"
                           "  min-delete-files    10 (configuration)\n"
                           "  marker              none (configuration)\n"
                           "  empty-source        refuse (configuration)\n");

  // Sets the four values in one call, one of them in the form with an equals sign, and names the
  // pair by its id where the call before used its name.
  Finished set = Ctl({"pair", "guard", id, "-max-delete-percent", "off", "-min-delete-files=3",
                      "-marker", ".tidewell-source", "-empty-source", "allow"});
  ASSERT_EQ(set.exit.status, 0) << set.err;
  EXPECT_EQ(set.out, "sync pair " + id +
                         " (docs): guard values stored\n"
                         "  max-delete-percent  off\n"
                         "  min-delete-files    3\n"
                         "  marker              .tidewell-source\n"
                         "  empty-source        allow\n");
  // Shows how the words are stored: "off" becomes -1, which keeps it apart from a real limit of 0,
  // and "allow" becomes 0 in refuse_empty_source. In SQL, joining with NULL gives NULL, so the
  // text only matches when the four columns are set.
  EXPECT_EQ(QueryText(*db_,
                      "SELECT max_delete_percent || ' ' || min_delete_files || ' ' || "
                      "source_marker || ' ' || refuse_empty_source FROM pair_settings"),
            "-1 3 .tidewell-source 0");

  // One value at a time; the others stay; default goes back to the file's.
  ASSERT_EQ(Ctl({"pair", "guard", "docs", "-max-delete-percent", "80"}).exit.status, 0);
  Finished back =
      Ctl({"pair", "guard", "docs", "-marker", "default", "-min-delete-files", "default"});
  ASSERT_EQ(back.exit.status, 0) << back.err;
  // 80 comes from the call just before and "allow" from the first one, so neither was lost when
  // the other two went back to the configuration.
  EXPECT_THAT(back.out, HasSubstr("  max-delete-percent  80\n"));
  EXPECT_THAT(back.out, HasSubstr("  min-delete-files    10 (configuration)\n"));
  EXPECT_THAT(back.out, HasSubstr("  marker              none (configuration)\n"));
  EXPECT_THAT(back.out, HasSubstr("  empty-source        allow\n"));

  struct Bad {
    std::vector<std::string> args;
    std::string problem;
  };
  // Values just outside what each option takes: 101 is one above the highest percentage, -1 one
  // below the lowest count, and "../etc" is a path and not a plain name. They are usage errors, so
  // the status is 2, while an unknown pair gives 1.
  const std::vector<Bad> bad = {
      {{"-max-delete-percent", "101"}, "-max-delete-percent takes 0 to 100, off or default"},
      {{"-min-delete-files", "-1"}, "-min-delete-files takes a count of 0 or more"},
      {{"-marker", "../etc"}, "-marker takes a plain file name"},
      {{"-empty-source", "maybe"}, "-empty-source takes refuse, allow or default"},
  };
  for (const Bad& b : bad) {
    Finished refused = Ctl(Concat({"pair", "guard", "docs"}, b.args));
    EXPECT_EQ(refused.exit.status, 2) << b.problem;
    EXPECT_THAT(refused.err, HasSubstr(b.problem));
  }
  EXPECT_THAT(Ctl({"pair", "guard", "docs"}).out, HasSubstr("  max-delete-percent  80\n"))
      << "refused options store nothing";
  Finished missing = Ctl({"pair", "guard", "nope"});
  EXPECT_EQ(missing.exit.status, 1);
}

TEST_F(CtlTest, AllowDeletesStoresAnAllowanceForADay) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const int64_t pair = AddPair("docs");
  const Time before = Now();
  Finished allowed = Ctl({"pair", "allow-deletes", "docs"});
  ASSERT_EQ(allowed.exit.status, 0) << allowed.err;
  EXPECT_THAT(allowed.out, HasSubstr("sync pair " + std::to_string(pair) +
                                     " (docs): the next run may delete past the guard's "
                                     "thresholds, if it starts before "));
  auto until = ParseDbTime(QueryText(*db_, "SELECT allow_deletes_until FROM pair_settings"));
  ASSERT_TRUE(until);
  // A second of slack, because the stored time may be cut to whole seconds. Started at 10:00:00.7,
  // the allowance could be stored as 10:00:00 on the next day, which is 0.7 seconds less than a
  // full day.
  EXPECT_GE(*until, before + std::chrono::hours(24) - std::chrono::seconds(1));
  EXPECT_LE(*until, Now() + std::chrono::hours(24));
  // The guard command shows the open allowance too, so an operator can see that the next run may
  // go past the limits.
  EXPECT_THAT(Ctl({"pair", "guard", "docs"}).out, HasSubstr("  deletions allowed once, until "));
  EXPECT_EQ(Ctl({"pair", "allow-deletes", "nope"}).exit.status, 1);
}

}  // namespace
}  // namespace tidewell::testing
