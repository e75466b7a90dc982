// The server's life as a process: start-up records, the database it makes,
// the health probe, listener failures and the ordered shutdown on signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "support/scratch_dir.h"

namespace tidewell::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// True when `want` appears in `got` in this order, other entries between.
bool InOrder(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // `i` is the index of the next wanted entry, so one pass is enough: with got {a, x, b} and want
  // {a, b} it goes 0, 1, 1, 2, and 2 equals the size of `want`. An entry listed twice in `want`
  // must also occur twice in `got`, and an empty `want` matches anything.
  size_t i = 0;
  for (const auto& g : got) {
    if (i < want.size() && g == want[i]) ++i;
  }
  return i == want.size();
}

// The first column of each row of `sql` on a separate connection.
std::vector<std::string> Query(const std::string& dbPath, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  // Opening read-only never creates a missing file. A failed open or prepare, or a step that ends
  // in an error, is not reported; the caller just gets the rows read so far, often none, and its
  // matcher fails on them.
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The server may hold a lock on the same file, so a busy database is retried for up to 5 s
    // instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        // A std::string cannot be built from a null pointer, so an SQL NULL comes out as the text
        // "NULL".
        out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
      }
    }
    // Finalizing a null statement does nothing, so this line also serves the path where the
    // prepare failed.
    sqlite3_finalize(stmt);
  }
  // SQLite can hand back a handle even when the open fails, so the close stands outside the
  // success branch.
  sqlite3_close(db);
  return out;
}

// The raw answer to signing in as admin with `password`.
std::string SignIn(int port, const std::string& password) {
  // The password goes into the JSON text unescaped, so it must not contain quotes, backslashes or
  // control characters.
  const std::string body = R"({"username":"admin","password":")" + password + R"("})";
  return HttpExchange(port,
                      "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                      "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  // A failed stat gives 0, which differs from the 0700 the caller expects, so a missing folder
  // fails the check too.
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
  // directory with st_mode 040700 gives 0700.
  return st.st_mode & 07777;
}

// Each test gets a fresh fixture, and so its own folder and port. All servers started within one
// test share both, which is what makes a restart see the earlier data; the previous server must
// have ended before the next one can listen on the same port.
class LifecycleTest : public ::testing::Test {
 protected:
  // Nothing in the fixture creates this folder. The server makes it on a first start, and tests
  // that plant files in it have to create it themselves.
  std::string DataDir() const { return dir_.path() + "/data"; }

  std::unique_ptr<Child> Start(std::vector<std::pair<std::string, std::string>> env = {},
                               bool ignoreSigint = false, std::string addr = "") {
    // An empty `addr` stands for the loopback address with the fixture's port; only the listener
    // failure test passes its own.
    if (addr.empty()) addr = "127.0.0.1:" + std::to_string(port_);
    return std::make_unique<Child>(SpawnOptions{.args = {"-data-dir", DataDir(), "-addr", addr},
                                                .env = std::move(env),
                                                .cwd = dir_.path(),
                                                .ignoreSigint = ignoreSigint});
  }

  // The Child objects are locals of the test bodies, so they are destroyed before this folder is.
  ScratchDir dir_;
  int port_ = FreePort();
};

TEST_F(LifecycleTest, FreshDataDirServesAndStopsInOrder) {
  const std::string password = "correct-horse-battery-staple";
  auto server = Start({{"TIDEWELL_ADMIN_PASSWORD", password}});
  ASSERT_TRUE(server->WaitForRecord("http server listening")) << server->err();
  // The "http server listening" record alone does not prove that the port is open:
  // ListenerFailureEndsWithStatusOne sees it logged before the listener fails. Requests therefore
  // wait until a connection is accepted.
  ASSERT_TRUE(WaitUntilAccepting(port_));

  HttpAnswer health = HttpGet(port_, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");

  const std::string db = DataDir() + "/app.db";
  // WAL mode is stored in the database file, so this separate connection sees what the server has
  // set.
  EXPECT_THAT(Query(db, "PRAGMA journal_mode"), ElementsAre("wal"));
  EXPECT_THAT(Query(db, "SELECT version FROM schema_migrations ORDER BY version"),
              ElementsAre("0001_init.sql", "0002_job_history.sql", "0003_job_error.sql",
                          "0004_pair_settings.sql", "0005_job_stats.sql"));
  // Query returns only the first column, so name and role are joined in SQL; the expected "admin
  // admin" is the user name followed by the role.
  EXPECT_THAT(Query(db, "SELECT username || ' ' || role FROM users"), ElementsAre("admin admin"));
  // This has to run while the server is up, because SQLite normally removes the -wal file when the
  // last connection closes.
  EXPECT_TRUE(std::filesystem::exists(db + "-wal"));
  for (const std::string& d : {DataDir(), DataDir() + "/ssh", DataDir() + "/logs"}) {
    EXPECT_EQ(ModeOf(d), 0700u) << d;
  }

  server->Signal(SIGTERM);
  Exit exit = server->Wait();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(InOrder(
      server->Messages(),
      {"starting tidewell", "admin user created", "server SSH key ready", "scheduler started",
       "http server listening", "shutting down...", "scheduler stopped", "bye"}))
      << server->err();
  // InOrder accepts further entries after the last match, so "bye" being the final record needs a
  // check of its own.
  EXPECT_EQ(server->Messages().back(), "bye");

  auto records = server->Records();
  ASSERT_FALSE(records.empty());
  const Json& first = records.front();
  std::vector<std::string> keys;
  for (const auto& item : first.items()) keys.push_back(item.key());
  // ElementsAre also compares the order, so this fixes the sequence of fields in the log line, not
  // just their presence; sorted by name, "addr" would come first.
  EXPECT_THAT(keys, ElementsAre("time", "level", "msg", "version", "data_dir", "addr"));
  EXPECT_EQ(first["msg"], "starting tidewell");
  EXPECT_EQ(first["version"], "1.0.8");
  EXPECT_EQ(first["data_dir"], DataDir());
  EXPECT_EQ(first["addr"], "127.0.0.1:" + std::to_string(port_));
  for (const auto& r : records) {
    EXPECT_TRUE(r.contains("time") && r.contains("level") && r.contains("msg")) << r.dump();
    if (r["msg"] == "http server listening") {
      EXPECT_EQ(r["addr"], "127.0.0.1:" + std::to_string(port_));
    }
    if (r["msg"] == "server SSH key ready") {
      std::ifstream pub(DataDir() + "/ssh/id_ed25519.pub");
      std::string line;
      // getline drops the newline, so the comparison below expects the logged key without one.
      std::getline(pub, line);
      EXPECT_THAT(line, StartsWith("ssh-ed25519 "));
      EXPECT_EQ(r["pub_key"], line);
    }
  }
  // The password never shows in the log.
  EXPECT_THAT(server->err(), Not(HasSubstr(password)));
  EXPECT_THAT(server->out(), Not(HasSubstr(password)));

  // A second start on the same folder keeps the account and the schema.
  auto again = Start({{"TIDEWELL_ADMIN_PASSWORD", "another"}});
  ASSERT_TRUE(again->WaitForRecord("http server listening")) << again->err();
  again->Signal(SIGTERM);
  EXPECT_EQ(again->Wait().status, 0);
  EXPECT_THAT(again->Messages(), Not(Contains("admin user created")));
  EXPECT_THAT(again->Messages(), Not(Contains("failed to run migrations")));
  // A second start applies nothing new: still one row per script.
  EXPECT_THAT(Query(db, "SELECT count(*) FROM schema_migrations"), ElementsAre("5"));
}

// The administrator password handed over in a file, as the packaged service
// does. While no user exists, a file that cannot be read stops the start with
// status 1; once the account exists, the file may go.
TEST_F(LifecycleTest, AdminPasswordFile) {
  const std::string absent = dir_.path() + "/absent";
  auto refused = Start({{"TIDEWELL_ADMIN_PASSWORD_FILE", absent}});
  // No signal is sent here: the process has to end by itself.
  EXPECT_EQ(refused->Wait().status, 1);
  std::optional<Json> failure;
  for (const Json& r : refused->Records()) {
    // value() with a default tolerates a record without "msg". There is no early exit from the
    // loop, so the last matching record is kept.
    if (r.value("msg", "") == "failed to create the admin user") failure = r;
  }
  ASSERT_TRUE(failure) << refused->err();
  EXPECT_EQ((*failure)["level"], "ERROR");
  EXPECT_THAT(
      (*failure)["error"].get<std::string>(),
      HasSubstr("reading admin password file: open " + absent + ": no such file or directory"));
  EXPECT_THAT(refused->Messages(), Not(Contains("http server listening")));

  const std::string file = dir_.path() + "/admin-password";
  // The file ends in a newline but the sign-in below uses the password without it, so the server
  // has to strip it. The temporary stream closes at the end of this statement, which puts the text
  // on disk before the server starts.
  std::ofstream(file) << "from-a-file\n";
  auto server = Start({{"TIDEWELL_ADMIN_PASSWORD_FILE", file}});
  ASSERT_TRUE(server->WaitForRecord("http server listening")) << server->err();
  ASSERT_TRUE(WaitUntilAccepting(port_));
  EXPECT_THAT(SignIn(port_, "from-a-file"), StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(server->err(), Not(HasSubstr("from-a-file")));
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait().status, 0);

  // The file deleted after the first start: the server starts and the
  // account keeps its password.
  std::filesystem::remove(file);
  // The variable still names the deleted file. The same unreadable path stopped the very first
  // start; the difference now is that a user exists.
  auto again = Start({{"TIDEWELL_ADMIN_PASSWORD_FILE", file}});
  ASSERT_TRUE(again->WaitForRecord("http server listening")) << again->err();
  ASSERT_TRUE(WaitUntilAccepting(port_));
  EXPECT_THAT(SignIn(port_, "from-a-file"), StartsWith("HTTP/1.1 200"));
  again->Signal(SIGTERM);
  EXPECT_EQ(again->Wait().status, 0);
  EXPECT_THAT(again->Messages(), Contains("admin password file not needed: users exist"));
  EXPECT_THAT(again->Messages(), Not(Contains("admin seeding skipped or failed")));

  // A password set for the existing account is not applied, and says so.
  auto other = Start({{"TIDEWELL_ADMIN_PASSWORD", "another-one"}});
  ASSERT_TRUE(other->WaitForRecord("http server listening")) << other->err();
  ASSERT_TRUE(WaitUntilAccepting(port_));
  EXPECT_THAT(SignIn(port_, "another-one"), StartsWith("HTTP/1.1 401"));
  EXPECT_THAT(SignIn(port_, "from-a-file"), StartsWith("HTTP/1.1 200"));
  other->Signal(SIGTERM);
  EXPECT_EQ(other->Wait().status, 0);
  EXPECT_THAT(other->Messages(), Contains("admin password not applied: the account exists"));
  EXPECT_THAT(other->err(), Not(HasSubstr("another-one")));
}

TEST_F(LifecycleTest, EachShutdownSignalEndsWithStatusZero) {
  struct Case {
    std::string name;
    int sig;
    // An ignored signal stays ignored across exec, as for background jobs of a non-interactive
    // shell, so the server has to set its own SIGINT handling rather than rely on the default.
    bool ignoreSigint;
  };
  const std::vector<Case> cases = {
      {"SIGTERM", SIGTERM, false},
      {"SIGINT", SIGINT, false},
      {"SIGINT inherited as ignored", SIGINT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The passes share one data folder and none sets a password, so no account ever appears and
    // the seeding record below is expected on all three starts.
    auto server = Start({}, c.ignoreSigint);
    ASSERT_TRUE(server->WaitForRecord("http server listening")) << server->err();
    // Without a configured password and no account, seeding is skipped.
    EXPECT_THAT(server->Messages(), Contains("admin seeding skipped or failed"));
    server->Signal(c.sig);
    Exit exit = server->Wait();
    EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(InOrder(server->Messages(), {"shutting down...", "bye"})) << server->err();
  }
}

TEST_F(LifecycleTest, SecondSignalDuringShutdownIsIgnored) {
  auto server = Start();
  ASSERT_TRUE(server->WaitForRecord("http server listening")) << server->err();
  // Both signals arrive while the process is stopped, so the second is
  // certainly pending once the shutdown begins; it must not cut it short.
  server->Signal(SIGSTOP);
  server->Signal(SIGTERM);
  server->Signal(SIGINT);
  // SIGCONT must come last, since it lets the stopped process take the pending signals. The checks
  // below hold whichever of the two is handled first.
  server->Signal(SIGCONT);
  Exit exit = server->Wait();
  EXPECT_TRUE(exit.exited) << "ended by signal " << exit.status;
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(InOrder(server->Messages(), {"shutting down...", "bye"})) << server->err();
  const auto messages = server->Messages();
  EXPECT_EQ(messages.back(), "bye");
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "shutting down..."), 1);
}

TEST_F(LifecycleTest, IdleKeepAliveConnectionDoesNotHoldShutdown) {
  auto server = Start();
  ASSERT_TRUE(server->WaitForRecord("http server listening")) << server->err();
  ASSERT_TRUE(WaitUntilAccepting(port_));
  RawConnection conn(port_);
  ASSERT_TRUE(conn.connected());
  // Without a "Connection: close" header, HTTP/1.1 keeps the connection open after the answer.
  conn.Send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The match is case-sensitive, so the "OK" of the status line does not satisfy it. Reading the
  // answer here also leaves nothing but the close for ReadAll at the end.
  EXPECT_THAT(conn.ReadUntil("ok"), StartsWith("HTTP/1.1 200"));
  // The connection stays open, waiting for its next request.
  server->Signal(SIGTERM);
  Exit exit = server->Wait();
  EXPECT_EQ(exit.status, 0);
  // That record is what a shutdown running into its deadline logs, as the event stream test shows,
  // so its absence means the idle connection was not waited for.
  EXPECT_THAT(server->Messages(), Not(Contains("server shutdown error"))) << server->err();
  EXPECT_EQ(conn.ReadAll(), "");  // closed by the server
}

// The "Max open files" soft and hard limits of a process, from /proc.
std::pair<std::string, std::string> OpenFileLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Max open files")) continue;
    // The label itself contains spaces, so it is cut off by length before the columns are split. A
    // line "Max open files   1024   524288   files" gives "1024" and "524288". The values stay
    // text because a limit may read "unlimited".
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  // Two empty strings mean that the process is gone or the line was not found. The caller checks
  // `hard` for emptiness first, as two empty strings would compare equal.
  return {};
}

TEST_F(LifecycleTest, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  rlimit lowered = saved;
  lowered.rlim_cur = 256;  // inherited by the child, as from systemd's default
  // This lowers the limit of the test process itself, because a child takes over its parent's
  // limits when it is started.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  auto server = Start();
  // The old limit returns before any check on the server, so a failed assertion cannot leave later
  // tests with 256 descriptors. No privilege is needed, since the hard limit was never lowered.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(server->WaitForRecord("http server listening")) << server->err();
  auto [soft, hard] = OpenFileLimits(server->pid());
  ASSERT_FALSE(hard.empty());
  EXPECT_EQ(soft, hard);
  EXPECT_NE(soft, "256");
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait().status, 0);
}

TEST_F(LifecycleTest, ListenerFailureEndsWithStatusOne) {
  // Holds its port for the whole test, so the first case finds the address occupied.
  PortHolder taken;
  struct Case {
    std::string name, addr;
  };
  const std::vector<Case> cases = {
      {"address in use", "127.0.0.1:" + std::to_string(taken.port())},
      {"host without port", "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Start({}, false, c.addr);
    Exit exit = server->Wait();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1);
    EXPECT_TRUE(InOrder(server->Messages(),
                        {"starting tidewell", "http server listening", "http server error"}))
        << server->err();
    ASSERT_FALSE(server->Records().empty());
    const Json last = server->Records().back();
    EXPECT_EQ(last["msg"], "http server error");
    EXPECT_EQ(last["level"], "ERROR");
    // The wording depends on the cause, so only the presence of an error text is required.
    EXPECT_FALSE(last.value("error", "").empty());
    EXPECT_THAT(server->Messages(), Not(Contains("bye")));
  }
}

TEST_F(LifecycleTest, DatabaseFailuresEndWithStatusOne) {
  std::filesystem::create_directories(DataDir());
  {
    // A jobs table from elsewhere: the first script skips it, the second
    // cannot index it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((DataDir() + "/app.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TABLE jobs (id INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    // The handle is closed before the server starts, so no lock of the test can be the reason for
    // the failure.
    sqlite3_close(db);
  }
  auto server = Start();
  Exit exit = server->Wait();
  EXPECT_EQ(exit.status, 1);
  ASSERT_FALSE(server->Records().empty());
  const Json last = server->Records().back();
  EXPECT_EQ(last["msg"], "failed to run migrations");
  EXPECT_EQ(last["level"], "ERROR");
  EXPECT_THAT(last.value("error", ""), StartsWith("applying migration 0002_job_history.sql: "));
  // The scripts before the failing one stay applied.
  EXPECT_THAT(Query(DataDir() + "/app.db", "SELECT version FROM schema_migrations"),
              ElementsAre("0001_init.sql"));

  // A folder where the database file should be cannot be opened.
  std::filesystem::remove(DataDir() + "/app.db");
  // The regular file had to go first, because a directory cannot be created over it.
  std::filesystem::create_directory(DataDir() + "/app.db");
  auto blocked = Start();
  EXPECT_EQ(blocked->Wait().status, 1);
  ASSERT_FALSE(blocked->Records().empty());
  EXPECT_EQ(blocked->Records().back()["msg"], "failed to open database");
  EXPECT_THAT(blocked->Messages(), Not(Contains("http server listening")));
}

TEST_F(LifecycleTest, ServerKeyFailureEndsWithStatusOne) {
  // A private key without its public file is not rebuilt silently.
  std::filesystem::create_directories(DataDir() + "/ssh");
  std::ofstream(DataDir() + "/ssh/id_ed25519") << "not a key\n";
  auto server = Start();
  EXPECT_EQ(server->Wait().status, 1);
  ASSERT_FALSE(server->Records().empty());
  const Json last = server->Records().back();
  EXPECT_EQ(last["msg"], "failed to ensure server SSH key");
  EXPECT_EQ(last["level"], "ERROR");
  EXPECT_FALSE(last.value("error", "").empty());
  // The key is prepared before the listener starts, so a failure there must leave no listening
  // record.
  EXPECT_THAT(server->Messages(), Not(Contains("http server listening")));
}

// An event stream does not end by itself: the shutdown waits out its 10 s
// deadline, logs the deadline error, and still ends in order with status 0.
TEST_F(LifecycleTest, OpenEventStreamRunsShutdownIntoItsDeadline) {
  auto server = Start({{"TIDEWELL_ADMIN_PASSWORD", "stream-test-pw"}});
  ASSERT_TRUE(server->WaitForRecord("http server listening")) << server->err();
  ASSERT_TRUE(WaitUntilAccepting(port_));

  std::string login = SignIn(port_, "stream-test-pw");
  ASSERT_THAT(login, StartsWith("HTTP/1.1 200"));
  size_t at = login.find("tw_token=");
  ASSERT_NE(at, std::string::npos) << login;
  // Cuts out the name and value alone: "tw_token=abc; Path=/" gives "tw_token=abc". The "\r" ends
  // the value when no attributes follow.
  std::string cookie = login.substr(at, login.find_first_of(";\r", at) - at);

  RawConnection stream(port_);
  ASSERT_TRUE(stream.connected());
  stream.Send("GET /api/jobs/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n");
  // Only the headers are read, because the body of the stream has no end to wait for. `stream`
  // lives until the test returns, so the connection is still open during the shutdown.
  std::string head = stream.ReadUntil("\r\n\r\n");
  ASSERT_THAT(head, StartsWith("HTTP/1.1 200"));
  ASSERT_THAT(head, HasSubstr("text/event-stream"));

  server->Signal(SIGTERM);
  // The wait has to be longer than the 10 s deadline; 30 s leaves room for the rest of the
  // shutdown.
  Exit exit = server->Wait(std::chrono::seconds(30));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(InOrder(server->Messages(), {"shutting down...", "server shutdown error", "bye"}))
      << server->err();
  // The loop would pass silently without a matching record; the InOrder check above is what
  // requires one.
  for (const auto& r : server->Records()) {
    if (r.value("msg", "") == "server shutdown error") {
      EXPECT_EQ(r["level"], "ERROR");
      EXPECT_EQ(r["error"], "context deadline exceeded");
    }
  }
}

}  // namespace
}  // namespace tidewell::testing
