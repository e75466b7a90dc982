/*
 * Runs migrations and judges them by what the database holds afterwards, mainly the rows of
 * schema_migrations. The first group calls RunMigrations, which takes no source, and the second
 * feeds RunMigrationsFrom small scripts from a scratch folder through a source that counts its
 * reads. Several tests migrate more than once, changing the records or a script in between,
 * because a recorded name is what keeps a script from running again. Sorting by rowid shows the
 * order in which records or tables were made.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "folder_source.h"
#include "support/scratch_dir.h"
#include "support/sql_checks.h"

namespace tidewell::db {
namespace {

using ::testing::ElementsAre;
using testing::FolderSource;
using tidewell::testing::QueryColumn;
using tidewell::testing::ScratchDir;

// Serves as both the expected names and their order, and its size is used in a count further down.
// A new built-in script needs its name here, and any table it creates needs a place in the table
// list below.
const std::vector<std::string> kScripts = {"0001_init.sql", "0002_job_history.sql",
                                           "0003_job_error.sql", "0004_pair_settings.sql",
                                           "0005_job_stats.sql"};

// Reports a failed open with EXPECT and returns null, since googletest's ASSERT macros cannot be
// used in a function that returns a value.
std::unique_ptr<DB> OpenOrDie(const std::string& path) {
  auto db = DB::Open(path);
  EXPECT_TRUE(db) << db.error().message();
  return db ? std::move(*db) : nullptr;
}

TEST(EmbeddedMigrationsTest, FreshFileGetsEveryScriptInOrder) {
  ScratchDir dir{"tw-db-"};
  auto db = OpenOrDie(dir.path() + "/data/app.db");
  ASSERT_TRUE(db);
  auto r = db->RunMigrations();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(QueryColumn(*db, "SELECT version FROM schema_migrations ORDER BY rowid"), kScripts);
  // The NOT LIKE filter leaves out SQLite's internal tables. schema_migrations comes first because
  // it has to exist before the first script can be recorded.
  EXPECT_THAT(
      QueryColumn(*db,
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                  "'sqlite_%' ORDER BY rowid"),
      ElementsAre("schema_migrations", "users", "ssh_keys", "machines", "sync_pairs", "schedules",
                  "jobs", "job_logs", "sessions", "cleanup_history", "pair_settings", "job_stats"));
}

TEST(EmbeddedMigrationsTest, SecondStartRunsNoScript) {
  ScratchDir dir{"tw-db-"};
  const std::string path = dir.path() + "/app.db";
  std::vector<std::string> firstApplied;
  {
    // The block destroys the first handle, so the second open works from the file alone, as after
    // a restart.
    auto db = OpenOrDie(path);
    ASSERT_TRUE(db->RunMigrations());
    // Mark the records so a re-run would be visible.
    ASSERT_TRUE(Exec(*db, "UPDATE schema_migrations SET applied_at = '2000-01-01 00:00:00'"));
  }
  auto db = OpenOrDie(path);
  auto r = db->RunMigrations();
  // 0003 cannot run twice (its columns exist), so success means it did not.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(QueryColumn(*db, "SELECT version FROM schema_migrations ORDER BY rowid"), kScripts);
  EXPECT_THAT(QueryColumn(*db, "SELECT DISTINCT applied_at FROM schema_migrations"),
              ElementsAre("2000-01-01 00:00:00"));
}

TEST(EmbeddedMigrationsTest, ColumnsOfThirdScriptPresentButUnrecorded) {
  ScratchDir dir{"tw-db-"};
  auto db = OpenOrDie(dir.path() + "/app.db");
  ASSERT_TRUE(db->RunMigrations());
  // Without its record the script counts as pending and runs again, and then stops at a column
  // that is already there. The error must carry both the script's name and SQLite's reason.
  ASSERT_TRUE(Exec(*db, "DELETE FROM schema_migrations WHERE version = ?", "0003_job_error.sql"));
  auto r = db->RunMigrations();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "applying migration 0003_job_error.sql: duplicate column name: error_message");
}

TEST(EmbeddedMigrationsTest, UnknownRecordedNamesAreIgnored) {
  ScratchDir dir{"tw-db-"};
  auto db = OpenOrDie(dir.path() + "/app.db");
  ASSERT_TRUE(db->RunMigrations());
  // One name looks like a later script and the other like no script at all; neither may stop the
  // run.
  ASSERT_TRUE(Exec(*db, "INSERT INTO schema_migrations (version) VALUES ('0099_future.sql')"));
  ASSERT_TRUE(Exec(*db, "INSERT INTO schema_migrations (version) VALUES ('notes')"));
  auto r = db->RunMigrations();
  EXPECT_TRUE(r) << r.error().message();
  // Five scripts plus the two extra names make 7, so the unknown records are also left in place.
  EXPECT_EQ(QueryColumn(*db, "SELECT count(*) FROM schema_migrations"),
            std::vector<std::string>{std::to_string(kScripts.size() + 2)});
}

class FolderMigrationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = OpenOrDie(dir_.path() + "/app.db");
    ASSERT_TRUE(db_);
  }

  ScratchDir dir_{"tw-db-"};
  std::unique_ptr<DB> db_;
};

TEST_F(FolderMigrationsTest, OnlyLowerCaseSqlFilesInByteOrder) {
  // Depends on the table that 0001_a.sql creates, although it is written first, so running in the
  // order of creation would fail.
  dir_.Write("m/0002_b.sql", "INSERT INTO applied VALUES ('0002_b');");
  dir_.Write("m/0001_a.sql",
             "CREATE TABLE applied (name TEXT); INSERT INTO applied VALUES ('0001_a');");
  // Byte order compares characters, not numbers: '1' sorts before '2', so 10_c.sql runs before
  // 2_d.sql.
  dir_.Write("m/10_c.sql", "INSERT INTO applied VALUES ('10_c');");
  dir_.Write("m/2_d.sql", "INSERT INTO applied VALUES ('2_d');");
  dir_.Write("m/notes.txt", "this is not SQL");
  dir_.Write("m/UPPER.SQL", "this is not SQL either");
  dir_.Write("m/0005.sql.bak", "nor this");
  // This makes a folder named x.sql, whose ending matches but which must be skipped because it is
  // not a file.
  dir_.Write("m/x.sql/inner.sql", "nor this");
  FolderSource source(dir_.path());
  auto r = db_->RunMigrationsFrom(source, "m");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(QueryColumn(*db_, "SELECT name FROM applied ORDER BY rowid"),
              ElementsAre("0001_a", "0002_b", "10_c", "2_d"));
  EXPECT_THAT(QueryColumn(*db_, "SELECT version FROM schema_migrations ORDER BY rowid"),
              ElementsAre("0001_a.sql", "0002_b.sql", "10_c.sql", "2_d.sql"));
  // Four reads for four scripts show that the skipped entries were not even opened.
  EXPECT_EQ(source.reads(), 4);

  FolderSource again(dir_.path());
  ASSERT_TRUE(db_->RunMigrationsFrom(again, "m"));
  // With each name recorded, a second run lists the folder but reads no script.
  EXPECT_EQ(again.reads(), 0);
}

TEST_F(FolderMigrationsTest, FailedScriptKeepsEarlierWorkAndRunsAgainFromItsStart) {
  dir_.Write("m/0001_a.sql", "CREATE TABLE a (x);");
  dir_.Write("m/0002_b.sql",
             "CREATE TABLE b (x); INSERT INTO missing VALUES (1); CREATE TABLE c (x);");
  // The same source serves both runs, since it goes to the disk on each call and so sees the
  // rewritten script.
  FolderSource source(dir_.path());
  auto r = db_->RunMigrationsFrom(source, "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "applying migration 0002_b.sql: no such table: missing");
  EXPECT_THAT(QueryColumn(*db_, "SELECT version FROM schema_migrations"),
              ElementsAre("0001_a.sql"));
  // No transaction wraps a script: what ran before the failing statement stays.
  EXPECT_THAT(QueryColumn(*db_,
                          "SELECT name FROM sqlite_master WHERE name IN ('a', 'b', 'c') "
                          "ORDER BY name"),
              ElementsAre("a", "b"));

  // The failed script was not recorded, so it runs again from its first statement. Table b is left
  // over from the first attempt, hence IF NOT EXISTS; c was never reached and can be created
  // plainly.
  dir_.Write("m/0002_b.sql", "CREATE TABLE IF NOT EXISTS b (x); CREATE TABLE c (x);");
  auto fixed = db_->RunMigrationsFrom(source, "m");
  ASSERT_TRUE(fixed) << fixed.error().message();
  EXPECT_THAT(QueryColumn(*db_, "SELECT version FROM schema_migrations ORDER BY rowid"),
              ElementsAre("0001_a.sql", "0002_b.sql"));
}

TEST_F(FolderMigrationsTest, ErrorsNameWhatFailed) {
  // Overrides Read alone, so listing still finds 0001_a.sql and the failure comes from the reading
  // step.
  struct FailingRead : FolderSource {
    using FolderSource::FolderSource;
    Result<std::string> Read(std::string_view, std::string_view) const override {
      return Fail("open 0001_a.sql: permission denied");
    }
  };
  dir_.Write("m/0001_a.sql", "CREATE TABLE a (x);");
  // The script itself succeeds but drops the table its own record must go into, so the recording
  // step is what fails.
  dir_.Write("r/0001_drop.sql", "DROP TABLE schema_migrations;");

  struct Case {
    std::string name;
    const MigrationSource* source;
    std::string dir, want;
  };
  FolderSource folder(dir_.path());
  FailingRead failing(dir_.path());
  // The cases share db_, and the one that drops schema_migrations comes last. They hold pointers
  // to the two sources, which must outlive the loop.
  const std::vector<Case> cases = {
      {"missing folder", &folder, "absent",
       "reading migrations dir: open absent: No such file or directory"},
      {"unreadable script", &failing, "m",
       "reading migration 0001_a.sql: open 0001_a.sql: permission denied"},
      {"record cannot be written", &folder, "r",
       "recording migration 0001_drop.sql: no such table: schema_migrations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = db_->RunMigrationsFrom(*c.source, c.dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
}

}  // namespace
}  // namespace tidewell::db
