// A scratch database with the real migrations applied, and direct SQL
// helpers for arranging rows the repositories would never write.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/time.h"
#include "db/db.h"

namespace tidewell::models::testing {

// A time from any text ParseDbTime accepts; aborts the test on bad input.
inline Time At(std::string_view text) {
  auto t = ParseDbTime(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Time{});
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw-models-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto opened = db::DB::Open(dir_ + "/app.db");
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
    auto migrated = db_->RunMigrations();
    ASSERT_TRUE(migrated) << migrated.error().message();
  }

  void TearDown() override {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  db::DB& db() { return *db_; }

  // Runs statements without parameters.
  void Sql(const std::string& sql) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn) << conn.error().message();
    auto r = conn->ExecScript(sql);
    ASSERT_TRUE(r) << r.error().message() << "\n" << sql;
  }

  // The first column of the first row as an integer (-1 when no row).
  int64_t QueryInt(const std::string& sql) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn) << conn.error().message();
    if (!conn) return -1;
    auto stmt = conn->Prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message() << "\n" << sql;
    if (!stmt) return -1;
    auto row = stmt->Step();
    EXPECT_TRUE(row) << row.error().message();
    return row && *row ? stmt->Int(0) : -1;
  }

  // The first column of the first row as text ("NULL" for NULL).
  std::string QueryText(const std::string& sql) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn) << conn.error().message();
    if (!conn) return {};
    auto stmt = conn->Prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message() << "\n" << sql;
    if (!stmt) return {};
    auto row = stmt->Step();
    EXPECT_TRUE(row && *row) << sql;
    if (!row || !*row) return {};
    return stmt->IsNull(0) ? "NULL" : stmt->Text(0);
  }

  // A sync pair between two local paths; gives its id.
  int64_t AddPair(const std::string& name = "pair") {
    Sql("INSERT INTO sync_pairs (name, source_path, dest_path) VALUES ('" + name +
        "', '/src', '/dst')");
    return QueryInt("SELECT MAX(id) FROM sync_pairs");
  }

  // A queued job of `pair`; gives its id.
  int64_t AddJob(int64_t pair) {
    Sql("INSERT INTO jobs (sync_pair_id) VALUES (" + std::to_string(pair) + ")");
    return QueryInt("SELECT MAX(id) FROM jobs");
  }

 private:
  std::string dir_;
  std::unique_ptr<db::DB> db_;
};

}  // namespace tidewell::models::testing
