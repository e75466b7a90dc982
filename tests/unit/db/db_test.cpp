/*
 * Checks the database handle from opening to closing: file modes, error texts, connection
 * settings, threads, rollback, statement reuse and bound values. The OpenTest cases call DB::Open
 * on scratch folders of their own, while the DBTest cases start from an opened and migrated
 * database, so tables such as jobs already exist. Work on a connection follows one order: acquire
 * it, begin a transaction if needed, prepare, bind, step or execute, then commit. Handles are
 * scoped with inner blocks wherever the moment of their destruction is part of what is tested.
 */
#include "db/db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/data_dir.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/sql_checks.h"

namespace tidewell::db {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using tidewell::testing::QueryColumn;
using tidewell::testing::ScratchDir;

class DBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = tidewell::testing::OpenMigrated(dir_.path() + "/app.db");
    // A fatal failure in SetUp keeps the test body from running, so no test meets a null db_.
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
  }

  // One row from a pragma on the given connection.
  static std::string Pragma(Conn& conn, const std::string& name) {
    auto stmt = conn.Prepare("PRAGMA " + name);
    if (!stmt) return "prepare failed";
    auto row = stmt->Step();
    // A failed step and an empty result both give "no row", so trouble shows up as a mismatch in
    // the caller's comparison.
    return row && *row ? stmt->Text(0) : "no row";
  }

  // Declared before db_, so it is destroyed after it and the folder object outlives the open
  // database.
  ScratchDir dir_{"tw-db-"};
  std::unique_ptr<DB> db_;
};

TEST(OpenTest, CreatesMissingFoldersPrivately) {
  ScratchDir dir{"tw-db-"};
  // Two levels are missing, so the mode is checked on the intermediate folder a as well as on the
  // last one, b.
  const std::string folder = dir.path() + "/a/b";
  auto db = DB::Open(folder + "/app.db");
  ASSERT_TRUE(db) << db.error().message();
  for (const std::string& p : {dir.path() + "/a", folder}) {
    EXPECT_EQ(tidewell::testing::FileMode(p), 0700) << p;
  }
  EXPECT_TRUE(std::filesystem::exists(folder + "/app.db"));
}

TEST(OpenTest, CreatesTheDatabaseAndItsCompanionsPrivately) {
  ScratchDir dir{"tw-db-"};
  const std::string path = dir.path() + "/app.db";
  // A umask that lets group and others read, as a service manager may set.
  const mode_t saved = ::umask(022);
  // Under 022 a file created with mode 0666 would end up 0644, so the 0600 expected below cannot
  // come from the umask. The umask belongs to the whole process and is put back before an assert
  // can return early.
  auto db = DB::Open(path);
  ::umask(saved);
  ASSERT_TRUE(db) << db.error().message();
  auto conn = (*db)->Acquire();
  ASSERT_TRUE(conn) << conn.error().message();
  // The write brings the -wal and -shm files into being, and conn stays open through the loop
  // because SQLite removes them when the last connection closes.
  ASSERT_TRUE(conn->ExecScript("CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
  for (const std::string& p : {path, path + "-wal", path + "-shm"}) {
    ASSERT_TRUE(std::filesystem::exists(p)) << p;
    EXPECT_EQ(tidewell::testing::FileMode(p), 0600) << p;
  }
}

TEST(OpenTest, Failures) {
  ScratchDir dir{"tw-db-"};
  dir.Write("file", "x");
  std::filesystem::create_directory(dir.path() + "/folder");
  struct Case {
    std::string name, path, prefix;
  };
  const std::vector<Case> cases = {
      // The folder step's failure comes back unchanged.
      {"parent is a file", dir.path() + "/file/app.db", "mkdir " + dir.path() + "/file"},
      // Tried before SQLite, which would say only "unable to open database file".
      {"path is a folder", dir.path() + "/folder",
       "open " + dir.path() + "/folder: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = DB::Open(c.path);
    ASSERT_FALSE(db);
    // Only the beginning is compared, which leaves room for a reason after the path in the first
    // case.
    EXPECT_THAT(db.error().message(), StartsWith(c.prefix));
  }
}

// Files and folders the server may not write, as a restore done as root
// leaves them, fail with the path and the reason.
TEST(OpenTest, FilesItMayNotWriteAreNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write everything";
  struct Case {
    std::string name, file;
    bool folder;
  };
  const std::vector<Case> cases = {
      {"database", "app.db", false},
      {"write-ahead log", "app.db-wal", false},
      {"shared memory", "app.db-shm", false},
      {"folder", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir{"tw-db-"};
    const std::string path = dir.path() + "/app.db";
    // All three files exist, empty, before the open, so a file case is about writing to an
    // existing file and not about creating one. The substr call turns the full path back into a
    // bare name such as app.db-wal.
    for (const std::string& f : {path, path + "-wal", path + "-shm"})
      dir.Write(f.substr(f.rfind('/') + 1), "");
    // Holds the path the error must name: the folder itself, or the folder plus the case's file.
    // Mode 0400 still allows reading, so it is the missing write permission that has to be
    // noticed.
    std::string denied = dir.path();
    if (c.folder) {
      ::chmod(dir.path().c_str(), 0500);
    } else {
      denied += "/" + c.file;
      ::chmod(denied.c_str(), 0400);
    }
    // The result is kept while the folder goes back to 0700, since a failed assert before that
    // would leave it at 0500.
    auto db = DB::Open(path);
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(db);
    // For the log case this gives "open <folder>/app.db-wal: permission denied".
    EXPECT_EQ(db.error().message(),
              (c.folder ? "writing in folder " : "open ") + denied + ": permission denied");
  }
}

TEST_F(DBTest, EveryPooledConnectionHasTheSettings) {
  // Holding several at once forces the pool to open new ones.
  std::vector<Conn> conns;
  for (int i = 0; i < 4; ++i) {
    auto c = db_->Acquire();
    ASSERT_TRUE(c) << c.error().message();
    conns.push_back(std::move(*c));
  }
  for (auto& c : conns) {
    // SQLite stores WAL mode in the database file, but foreign_keys and busy_timeout belong to a
    // single connection, so each of the four is asked.
    EXPECT_EQ(Pragma(c, "journal_mode"), "wal");
    EXPECT_EQ(Pragma(c, "foreign_keys"), "1");
    EXPECT_EQ(Pragma(c, "busy_timeout"), "5000");
    // Every connection refuses a dangling reference on its own.
    auto stmt = c.Prepare("INSERT INTO jobs (sync_pair_id) VALUES (12345)");
    ASSERT_TRUE(stmt);
    auto r = stmt->Exec();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "FOREIGN KEY constraint failed");
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/app.db-wal"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/app.db-shm"));
}

TEST_F(DBTest, SafeFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRows = 40;
  ASSERT_TRUE(Exec(*db_, "CREATE TABLE hits (thread INTEGER, n INTEGER)"));
  // Threads count failures instead of asserting, because a fatal assert would only return from the
  // lambda.
  std::atomic<int> failures{0};
  {
    // Leaving the block destroys the vector, and each jthread joins then, so failures and the
    // table are read after the last thread has ended.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it; the rest is captured by reference and outlives
      // the threads.
      threads.emplace_back([&, t] {
        for (int n = 0; n < kRows; ++n) {
          auto conn = db_->Acquire();
          if (!conn) {
            ++failures;
            continue;
          }
          // Declared after conn, so the transaction ends before the connection is given back, on
          // the early continue too.
          auto tx = Tx::Begin(*conn);
          if (!tx) {
            ++failures;
            continue;
          }
          auto ins = conn->Prepare("INSERT INTO hits VALUES (?, ?)");
          if (!ins || !ins->BindAll(t, n).Exec()) ++failures;
          auto count = conn->Prepare("SELECT count(*) FROM hits WHERE thread = ?");
          if (!count) {
            ++failures;
            continue;
          }
          count->Bind(1, t);
          auto row = count->Step();
          // The transaction sees its own uncommitted row: with n = 0 the count must be 1. A row
          // lost earlier also makes the thread's later counts wrong.
          if (!row || !*row || count->Int(0) != n + 1) ++failures;
          if (!tx->Commit()) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  const std::string all = std::to_string(kThreads * kRows);
  // Since n stays below 1000, thread * 1000 + n is unique per row: thread 3 with n = 7 gives 3007.
  // The expected "320/320" therefore means that no row was lost or doubled.
  EXPECT_THAT(
      QueryColumn(*db_, "SELECT count(*) || '/' || count(DISTINCT thread * 1000 + n) FROM hits"),
      ElementsAre(all + "/" + all));
}

TEST_F(DBTest, TransactionRollsBackUnlessCommitted) {
  ASSERT_TRUE(Exec(*db_, "CREATE TABLE t (x INTEGER)"));
  {
    // The block ends without Commit, so destroying tx must undo the insert while conn is still
    // held.
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn);
    auto tx = Tx::Begin(*conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn->Prepare("INSERT INTO t VALUES (1)")->Exec());
  }
  {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn);
    auto tx = Tx::Begin(*conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn->Prepare("INSERT INTO t VALUES (2)")->Exec());
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_THAT(QueryColumn(*db_, "SELECT x FROM t"), ElementsAre("2"));
}

TEST_F(DBTest, StatementsAreReusedAndNestedUseIsIndependent) {
  ASSERT_TRUE(Exec(*db_, "CREATE TABLE t (x INTEGER)"));
  ASSERT_TRUE(Exec(*db_, "INSERT INTO t VALUES (1), (2)"));
  auto conn = db_->Acquire();
  ASSERT_TRUE(conn);
  // The same text is prepared three times, so the statement cache is in play each time.
  const std::string sql = "SELECT x FROM t WHERE x >= ? ORDER BY x";
  {
    auto outer = conn->Prepare(sql);
    ASSERT_TRUE(outer);
    outer->Bind(1, 1);
    ASSERT_TRUE(*outer->Step());
    EXPECT_EQ(outer->Int(0), 1);
    // The cached copy is busy: a second use of the same text gets its own.
    auto inner = conn->Prepare(sql);
    ASSERT_TRUE(inner);
    inner->Bind(1, 2);
    ASSERT_TRUE(*inner->Step());
    EXPECT_EQ(inner->Int(0), 2);
    // Had inner shared the statement, its binding and step would have disturbed this cursor, which
    // must go on from 1 to 2.
    ASSERT_TRUE(*outer->Step());
    EXPECT_EQ(outer->Int(0), 2);
  }
  // Given back, the cached statement starts over with fresh bindings.
  auto again = conn->Prepare(sql);
  ASSERT_TRUE(again);
  // Binding 0 matches both rows, so reading 1 shows that neither the old position nor the old
  // binding survived.
  again->Bind(1, 0);
  ASSERT_TRUE(*again->Step());
  EXPECT_EQ(again->Int(0), 1);
}

TEST_F(DBTest, BindsTimesOptionalsAndText) {
  ASSERT_TRUE(Exec(*db_, "CREATE TABLE v (t DATETIME, o TEXT, n INTEGER, b INTEGER)"));
  using namespace std::chrono;
  // The half second checks that a fraction is kept and written without trailing zeros, as .5.
  Time when = Time(sys_days(year(2026) / July / 8) + hours(21) + minutes(42) + seconds(28)) +
              milliseconds(500);
  std::optional<std::string> none;
  // The empty optional must become NULL and true must become 1. The typeof(o) column asks SQLite
  // itself, apart from what IsNull reports.
  ASSERT_TRUE(Exec(*db_, "INSERT INTO v VALUES (?, ?, ?, ?)", when, none, int64_t{-7}, true));
  auto conn = db_->Acquire();
  auto stmt = conn->Prepare("SELECT t, o, n, b, typeof(o) FROM v");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->Step());
  EXPECT_EQ(stmt->Text(0), "2026-07-08 21:42:28.5 +0000 UTC");
  EXPECT_TRUE(stmt->IsNull(1));
  EXPECT_EQ(stmt->Type(1), SQLITE_NULL);
  EXPECT_EQ(stmt->Int(2), -7);
  EXPECT_EQ(stmt->Int(3), 1);
  EXPECT_EQ(stmt->Text(4), "null");
}

TEST_F(DBTest, CloseEndsTheHandle) {
  {
    auto borrowed = db_->Acquire();
    ASSERT_TRUE(borrowed);
    // Closing succeeds while a connection is still out; borrowed is destroyed afterwards, so it is
    // given back to a closed handle.
    ASSERT_TRUE(db_->Close());
  }
  auto after = db_->Acquire();
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is(kClosed));
  auto exec = Exec(*db_, "SELECT 1");
  ASSERT_FALSE(exec);
  EXPECT_TRUE(exec.error().is(kClosed));
}

}  // namespace
}  // namespace tidewell::db
