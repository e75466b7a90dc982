// A scratch database with the real migrations applied, and direct SQL
// helpers for arranging rows the repositories would never write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "db/db.h"
#include "support/data_dir.h"
#include "support/db_time.h"
#include "support/scratch_dir.h"
#include "support/sql_checks.h"

namespace tidewell::models::testing {

using tidewell::testing::At;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = tidewell::testing::OpenMigrated(dir_ / "app.db");
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  void TearDown() override { db_.reset(); }

  db::DB& db() { return *db_; }

  void Sql(const std::string& sql) { tidewell::testing::ExecSql(*db_, sql); }
  int64_t QueryInt(const std::string& sql) { return tidewell::testing::QueryInt(*db_, sql); }
  std::string QueryText(const std::string& sql) { return tidewell::testing::QueryText(*db_, sql); }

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
  tidewell::testing::ScratchDir dir_{"tw-models-"};
  std::unique_ptr<db::DB> db_;
};

}  // namespace tidewell::models::testing
