#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/time.h"
#include "db/db.h"
#include "support/data_dir.h"
#include "support/scratch_dir.h"
#include "support/sql_checks.h"

namespace tidewell::db {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tidewell::testing::QueryColumn;
using tidewell::testing::ScratchDir;

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = tidewell::testing::OpenMigrated(dir_.path() + "/app.db");
    // A fatal failure here keeps the test body from running, so the helpers below can use db_
    // without a check.
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
  }

  // A small web of rows touching every reference in the schema.
  void Populate() {
    // The order matters because references are enforced: the key comes before its machine, the
    // machines before the pair, the pair before its schedule and job, the job before its log line
    // and stats, and the user before the session. Nothing refers to machine 3, which is there to
    // be deleted freely.
    for (const char* sql : {
             "INSERT INTO ssh_keys (id, label, private_key_path, public_key) "
             "VALUES (1, 'k', '/k', 'ssh-ed25519 AAAA')",
             "INSERT INTO machines (id, name, host, ssh_key_id) VALUES (1, 'src', 'a', 1)",
             "INSERT INTO machines (id, name, host) VALUES (2, 'dst', 'b')",
             "INSERT INTO machines (id, name, host) VALUES (3, 'spare', 'c')",
             "INSERT INTO sync_pairs (id, name, source_machine_id, source_path, dest_machine_id, "
             "dest_path) VALUES (1, 'p', 1, '/s', 2, '/d')",
             "INSERT INTO schedules (id, sync_pair_id, cron_expr) VALUES (1, 1, '* * * * *')",
             "INSERT INTO jobs (id, sync_pair_id) VALUES (1, 1)",
             "INSERT INTO job_logs (job_id, stream, content) VALUES (1, 'stdout', 'x')",
             "INSERT INTO job_stats (job_id, bytes_sent) VALUES (1, 10)",
             "INSERT INTO users (id, username, password_hash) VALUES (1, 'u', 'h')",
             "INSERT INTO sessions (id, user_id, token_hash, expires_at) "
             "VALUES ('s', 1, 't', '2030-01-01 00:00:00')",
         }) {
      // Running the statements one at a time lets a failure name the exact insert.
      auto r = Exec(*db_, sql);
      ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }
  }

  // Joins each column into one line, such as "port INTEGER 1 22 0" for a NOT NULL column with
  // default 22 outside the primary key. The coalesce is needed because joining NULL gives NULL,
  // which would lose the whole line of a column without a default. Sorting by cid keeps the
  // declared order.
  std::vector<std::string> Columns(const std::string& table) {
    return QueryColumn(*db_,
                       "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                       "coalesce(dflt_value, '-') || ' ' || pk FROM pragma_table_info('" +
                           table + "') ORDER BY cid");
  }

  ScratchDir dir_{"tw-db-"};
  std::unique_ptr<DB> db_;
};

TEST_F(SchemaTest, TablesHaveTheirColumnsInOrder) {
  struct Case {
    std::string table;
    std::vector<std::string> columns;  // name type notnull default pk
  };
  // Defaults appear as SQL text, so strings keep their quotes: 'user' for a role and '' for an
  // empty string. An id line such as "id INTEGER 0 - 1" shows 0 for notnull because being the
  // primary key does not set that flag. Order counts as well: in jobs the two error columns come
  // after created_at.
  const std::vector<Case> cases = {
      {"users",
       {"id INTEGER 0 - 1", "username TEXT 1 - 0", "password_hash TEXT 1 - 0",
        "role TEXT 1 'user' 0", "created_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"ssh_keys",
       {"id INTEGER 0 - 1", "label TEXT 1 - 0", "private_key_path TEXT 1 - 0",
        "public_key TEXT 1 - 0", "created_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"machines",
       {"id INTEGER 0 - 1", "name TEXT 1 - 0", "host TEXT 1 - 0", "port INTEGER 1 22 0",
        "ssh_user TEXT 1 'root' 0", "ssh_key_id INTEGER 0 - 0", "mac_address TEXT 0 - 0",
        "wol_enabled INTEGER 1 0 0", "broadcast_addr TEXT 0 - 0",
        "wake_timeout_seconds INTEGER 1 120 0", "wake_check_interval_seconds INTEGER 1 5 0",
        "fingerprint_confirmed INTEGER 1 0 0", "status TEXT 1 'unknown' 0",
        "last_seen_at DATETIME 0 - 0", "created_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"sync_pairs",
       {"id INTEGER 0 - 1", "name TEXT 1 - 0", "source_machine_id INTEGER 0 - 0",
        "source_path TEXT 1 - 0", "dest_machine_id INTEGER 0 - 0", "dest_path TEXT 1 - 0",
        "direction TEXT 1 'push' 0", "rsync_flags TEXT 1 '-aP' 0", "exclude_patterns TEXT 1 '' 0",
        "enabled INTEGER 1 1 0", "created_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"schedules",
       {"id INTEGER 0 - 1", "sync_pair_id INTEGER 1 - 0", "cron_expr TEXT 1 - 0",
        "next_run_at DATETIME 0 - 0", "enabled INTEGER 1 1 0",
        "created_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"jobs",
       {"id INTEGER 0 - 1", "sync_pair_id INTEGER 1 - 0", "trigger_type TEXT 1 'manual' 0",
        "status TEXT 1 'queued' 0", "started_at DATETIME 0 - 0", "finished_at DATETIME 0 - 0",
        "log_file TEXT 0 - 0", "created_at DATETIME 0 CURRENT_TIMESTAMP 0",
        "error_message TEXT 0 - 0", "error_code TEXT 0 - 0"}},
      {"job_logs",
       {"id INTEGER 0 - 1", "job_id INTEGER 1 - 0", "stream TEXT 1 - 0", "content TEXT 1 - 0",
        "timestamp DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"sessions",
       {"id TEXT 0 - 1", "user_id INTEGER 1 - 0", "token_hash TEXT 1 - 0",
        "expires_at DATETIME 1 - 0", "revoked INTEGER 1 0 0",
        "created_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"cleanup_history",
       {"id INTEGER 0 - 1", "deleted_before DATETIME 1 - 0", "logs_purged INTEGER 1 0 0",
        "jobs_purged INTEGER 1 0 0", "executed_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"pair_settings",
       {"sync_pair_id INTEGER 0 - 1", "max_delete_percent INTEGER 0 - 0",
        "min_delete_files INTEGER 0 - 0", "source_marker TEXT 0 - 0",
        "refuse_empty_source INTEGER 0 - 0", "allow_deletes_until DATETIME 0 - 0",
        "snapshots INTEGER 1 0 0", "snapshot_keep TEXT 0 - 0", "stale_after_hours INTEGER 0 - 0",
        "stale_notified_at DATETIME 0 - 0"}},
      {"job_stats",
       {"job_id INTEGER 0 - 1", "bytes_sent INTEGER 0 - 0", "bytes_received INTEGER 0 - 0",
        "total_size INTEGER 0 - 0", "files_total INTEGER 0 - 0", "files_transferred INTEGER 0 - 0",
        "files_deleted INTEGER 0 - 0"}},
      {"schema_migrations", {"version TEXT 0 - 1", "applied_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop go on, so one run reports each table that differs.
    EXPECT_EQ(Columns(c.table), c.columns) << c.table;
  }
}

TEST_F(SchemaTest, IndexesAndReferences) {
  // The name filter leaves out the indexes SQLite makes by itself for UNIQUE and PRIMARY KEY,
  // whose names begin with sqlite_autoindex.
  EXPECT_THAT(QueryColumn(*db_,
                          "SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = "
                          "'index' AND name LIKE 'idx_%' ORDER BY name"),
              ElementsAre("idx_job_logs_job_id job_logs", "idx_jobs_status_created jobs",
                          "idx_jobs_sync_pair_id jobs"));
  // The xinfo form also lists the rowid that SQLite appends to an index, and key = 1 drops it. A
  // desc value of 1 means descending, so within one status the newest jobs come first.
  EXPECT_THAT(QueryColumn(*db_,
                          "SELECT name || ' ' || desc FROM pragma_index_xinfo("
                          "'idx_jobs_status_created') WHERE key = 1 ORDER BY seqno"),
              ElementsAre("status 0", "created_at 1"));
  struct Case {
    std::string table;
    std::vector<std::string> refs;  // from -> table.to on_delete
  };
  // Each list is sorted by the referring column, which puts dest_machine_id before
  // source_machine_id. CASCADE rows vanish with their parent, while NO ACTION makes the parent's
  // delete fail; the last test in this suite relies on that split.
  const std::vector<Case> cases = {
      {"machines", {"ssh_key_id ssh_keys.id NO ACTION"}},
      {"sync_pairs",
       {"dest_machine_id machines.id NO ACTION", "source_machine_id machines.id NO ACTION"}},
      {"schedules", {"sync_pair_id sync_pairs.id CASCADE"}},
      {"jobs", {"sync_pair_id sync_pairs.id NO ACTION"}},
      {"job_logs", {"job_id jobs.id CASCADE"}},
      {"job_stats", {"job_id jobs.id CASCADE"}},
      {"sessions", {"user_id users.id CASCADE"}},
  };
  for (const auto& c : cases) {
    // The names from, table and to are SQL keywords and must stay in double quotes to be read as
    // columns.
    EXPECT_EQ(QueryColumn(*db_,
                          "SELECT \"from\" || ' ' || \"table\" || '.' || \"to\" || ' ' || "
                          "on_delete FROM pragma_foreign_key_list('" +
                              c.table + "') ORDER BY \"from\""),
              c.refs)
        << c.table;
  }
}

TEST_F(SchemaTest, DefaultsAndDatabaseTimestamps) {
  Populate();
  // Machine 2 was inserted with only an id, a name and a host, so the values read here are all
  // defaults.
  EXPECT_THAT(QueryColumn(*db_,
                          "SELECT port || ' ' || ssh_user || ' ' || wol_enabled || ' ' || "
                          "wake_timeout_seconds || ' ' || wake_check_interval_seconds || ' ' || "
                          "fingerprint_confirmed || ' ' || status FROM machines WHERE id = 2"),
              ElementsAre("22 root 0 120 5 0 unknown"));
  // The brackets make an empty exclude_patterns visible as []. A NULL in one of the columns would
  // turn the whole line into NULL.
  EXPECT_THAT(QueryColumn(*db_,
                          "SELECT direction || ' ' || rsync_flags || ' [' || exclude_patterns || "
                          "'] ' || enabled FROM sync_pairs"),
              ElementsAre("push -aP [] 1"));
  EXPECT_THAT(QueryColumn(*db_, "SELECT trigger_type || ' ' || status FROM jobs"),
              ElementsAre("manual queued"));
  EXPECT_THAT(QueryColumn(*db_, "SELECT role FROM users"), ElementsAre("user"));
  // CURRENT_TIMESTAMP writes the database's own form, which reads back.
  auto created = QueryColumn(*db_, "SELECT created_at FROM jobs");
  // Fatal, because the next lines index created[0].
  ASSERT_EQ(created.size(), 1u);
  // A form like 2026-07-08 21:42:28 has 19 characters: 10 for the date, a space and 8 for the
  // time.
  EXPECT_EQ(created[0].size(), 19u) << created[0];
  EXPECT_TRUE(ParseDbTime(created[0])) << created[0];
}

TEST_F(SchemaTest, ReferencesRefuseDeletesAndCascadesFollow) {
  Populate();
  struct Refused {
    std::string name, sql;
  };
  // Pair 1 is named by a schedule too, but that reference cascades, so it is the job that blocks
  // the delete. The two inserts test the other direction, where a child names a parent that does
  // not exist.
  const std::vector<Refused> refused = {
      {"machine named as source", "DELETE FROM machines WHERE id = 1"},
      {"machine named as destination", "DELETE FROM machines WHERE id = 2"},
      {"key named by a machine", "DELETE FROM ssh_keys WHERE id = 1"},
      {"pair named by a job", "DELETE FROM sync_pairs WHERE id = 1"},
      {"job for a missing pair", "INSERT INTO jobs (sync_pair_id) VALUES (99)"},
      {"machine with a missing key",
       "INSERT INTO machines (name, host, ssh_key_id) "
       "VALUES ('x', 'y', 99)"},
  };
  // A refused statement changes nothing, so the cases can share the same rows and run in any
  // order.
  for (const auto& c : refused) {
    auto r = Exec(*db_, c.sql);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), "FOREIGN KEY constraint failed") << c.name;
    // The kind is checked besides the text, so callers can tell this failure apart without
    // comparing messages.
    EXPECT_TRUE(r.error().is(kForeignKeyViolation)) << c.name;
  }
  // Other constraints are not mistaken for a reference.
  auto unnamed = Exec(*db_, "INSERT INTO machines (name, host) VALUES (NULL, 'y')");
  // The NULL name breaks a NOT NULL rule, which is a constraint failure of another kind.
  ASSERT_FALSE(unnamed);
  EXPECT_FALSE(unnamed.error().is(kForeignKeyViolation)) << unnamed.error().message();
  // An unreferenced machine goes.
  EXPECT_TRUE(Exec(*db_, "DELETE FROM machines WHERE id = 3"));

  // Deleting a job takes its stored lines; then the pair can go, taking its
  // schedules.
  ASSERT_TRUE(Exec(*db_, "DELETE FROM jobs WHERE id = 1"));
  // Populate stored one log line and one stats row for this job, so empty results here show that
  // the cascade ran.
  EXPECT_THAT(QueryColumn(*db_, "SELECT id FROM job_logs"), IsEmpty());
  EXPECT_THAT(QueryColumn(*db_, "SELECT job_id FROM job_stats"), IsEmpty());
  // The same statement was refused in the list above; it succeeds now because no job names the
  // pair any more.
  ASSERT_TRUE(Exec(*db_, "DELETE FROM sync_pairs WHERE id = 1"));
  EXPECT_THAT(QueryColumn(*db_, "SELECT id FROM schedules"), IsEmpty());
  // The session is the user's only dependent row and has to go with it.
  ASSERT_TRUE(Exec(*db_, "DELETE FROM users WHERE id = 1"));
  EXPECT_THAT(QueryColumn(*db_, "SELECT id FROM sessions"), IsEmpty());
}

}  // namespace
}  // namespace tidewell::db
