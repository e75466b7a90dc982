// Direct SQL against a test's database, for arranging rows the code under
// test would never write and for reading back what it stored. A failing
// statement fails the running test with the statement in the message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"

namespace tidewell::testing {

// Runs one or more statements without parameters.
inline void ExecSql(db::DB& db, const std::string& sql) {
  auto conn = db.Acquire();
  ASSERT_TRUE(conn) << conn.error().message();
  auto done = conn->ExecScript(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message();
}

// The first column of every row, as text (NULL as "NULL").
inline std::vector<std::string> QueryColumn(db::DB& db, const std::string& sql) {
  std::vector<std::string> out;
  auto conn = db.Acquire();
  EXPECT_TRUE(conn) << conn.error().message();
  if (!conn) return out;
  auto stmt = conn->Prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error().message();
  if (!stmt) return out;
  for (auto row = stmt->Step(); row && *row; row = stmt->Step()) {
    out.push_back(stmt->IsNull(0) ? "NULL" : stmt->Text(0));
  }
  return out;
}

// The first column of the first row as an integer; -1 when the query fails
// or gives no row (which fails the test).
inline int64_t QueryInt(db::DB& db, const std::string& sql) {
  auto conn = db.Acquire();
  EXPECT_TRUE(conn) << conn.error().message();
  if (!conn) return -1;
  auto stmt = conn->Prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error().message();
  if (!stmt) return -1;
  auto row = stmt->Step();
  EXPECT_TRUE(row && *row) << sql << ": no row";
  return row && *row ? stmt->Int(0) : -1;
}

// The first column of the first row as text ("NULL" for NULL); empty when
// the query fails or gives no row (which fails the test).
inline std::string QueryText(db::DB& db, const std::string& sql) {
  auto conn = db.Acquire();
  EXPECT_TRUE(conn) << conn.error().message();
  if (!conn) return {};
  auto stmt = conn->Prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error().message();
  if (!stmt) return {};
  auto row = stmt->Step();
  EXPECT_TRUE(row && *row) << sql << ": no row";
  if (!row || !*row) return {};
  return stmt->IsNull(0) ? "NULL" : stmt->Text(0);
}

}  // namespace tidewell::testing
