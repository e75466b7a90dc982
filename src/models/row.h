// Shared by the repositories of this folder: borrowing a statement, reading
// columns by the mapping rules, and stepping through rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/db.h"

namespace tidewell::models::detail {

// A cached statement together with the connection it belongs to. The
// statement is declared last so it is released before the connection.
struct Query {
  db::Conn conn;
  db::Stmt stmt;
};

Result<Query> Prepare(db::DB& db, std::string_view sql);

// Reads the columns of the current row left to right. The first column that
// breaks a mapping rule is remembered and every later read is skipped;
// `error()` gives it once the record is filled.
//   NULL   <-> std::nullopt for optional fields; NULL elsewhere fails.
//   bool   only the integers 0 and 1.
//   Time   text in a form ParseDbTime accepts; anything else fails.
class RowReader {
 public:
  explicit RowReader(const db::Stmt& stmt) : stmt_(stmt) {}

  int64_t Int64(std::string_view column);
  int Int(std::string_view column);
  bool Bool(std::string_view column);
  std::string Text(std::string_view column);
  Time TimeValue(std::string_view column);
  std::optional<int64_t> OptInt64(std::string_view column);
  std::optional<std::string> OptText(std::string_view column);
  std::optional<Time> OptTime(std::string_view column);

  const std::optional<Error>& error() const { return error_; }

 private:
  // Claims the next column index; false when an earlier column failed.
  bool Next(int& index);
  bool NextNonNull(std::string_view column, int& index);
  void Failed(std::string_view column, std::string_view why);

  const db::Stmt& stmt_;
  int next_ = 0;
  std::optional<Error> error_;
};

// Steps through every row, reading each with `read` (a function of the
// statement giving Result<T>). The first failure, of a step or of a row,
// drops everything read so far.
template <typename T, typename ReadFn>
Result<std::vector<T>> ReadAll(db::Stmt& stmt, ReadFn read) {
  std::vector<T> out;
  for (;;) {
    auto row = stmt.Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    Result<T> record = read(stmt);
    if (!record) return Fail(record.error());
    out.push_back(std::move(*record));
  }
}

// The first row read with `read`, or db::kNoRows when there is none.
template <typename T, typename ReadFn>
Result<T> ReadOne(db::Stmt& stmt, ReadFn read) {
  auto row = stmt.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Error(db::kNoRows));
  return read(stmt);
}

// Runs a data-changing statement and gives the number of rows it changed.
template <typename... Args>
Result<int64_t> ExecCount(db::DB& db, std::string_view sql, const Args&... args) {
  auto q = Prepare(db, sql);
  if (!q) return Fail(q.error());
  q->stmt.BindAll(args...);
  if (auto r = q->stmt.Exec(); !r) return Fail(r.error());
  return q->conn.Changes();
}

// Runs an INSERT and gives the new row's id.
template <typename... Args>
Result<int64_t> ExecInsert(db::DB& db, std::string_view sql, const Args&... args) {
  auto q = Prepare(db, sql);
  if (!q) return Fail(q.error());
  q->stmt.BindAll(args...);
  if (auto r = q->stmt.Exec(); !r) return Fail(r.error());
  return q->conn.LastInsertId();
}

}  // namespace tidewell::models::detail
