/*
 * Borrows prepared statements for the repositories and turns the columns of a row into typed
 * values. Each read claims the next index and checks the value against the mapping rules; the
 * first violation lands in error_, after which reads return empty defaults. Callers must therefore
 * read in the order of their select and look at error() before they use the record.
 */
#include "models/row.h"

#include <limits>

namespace tidewell::models::detail {

Result<Query> Prepare(db::DB& db, std::string_view sql) {
  auto conn = db.Acquire();
  if (!conn) return Fail(conn.error());
  auto stmt = conn->Prepare(sql);
  if (!stmt) return Fail(stmt.error());
  // The connection moves along with the statement, so it stays borrowed for as long as the query
  // is in use.
  return Query{std::move(*conn), std::move(*stmt)};
}

namespace {

std::string_view TypeName(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "NULL";
  }
}

}  // namespace

// Reached only while error_ is still empty, as the readers stop after a failure; that is what
// keeps the first cause.
void RowReader::Failed(std::string_view column, std::string_view why) {
  error_ = Error("reading column \"" + std::string(column) + "\": " + std::string(why));
}

bool RowReader::Next(int& index) {
  index = next_++;
  return !error_;
}

bool RowReader::NextNonNull(std::string_view column, int& index) {
  if (!Next(index)) return false;
  if (stmt_.IsNull(index)) {
    Failed(column, "unexpected NULL");
    return false;
  }
  return true;
}

int64_t RowReader::Int64(std::string_view column) {
  int i = 0;
  if (!NextNonNull(column, i)) return 0;
  // SQLite would convert a text such as "abc" to the integer 0, so the storage class is checked
  // before the value is read.
  if (int type = stmt_.Type(i); type != SQLITE_INTEGER) {
    Failed(column, "expected an integer, found " + std::string(TypeName(type)));
    return 0;
  }
  return stmt_.Int(i);
}

int RowReader::Int(std::string_view column) {
  int64_t v = Int64(column);
  if (error_) return 0;
  // Without this check the cast would silently change large values: 4294967296 would become 0 in a
  // 32-bit int.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    Failed(column, "value " + std::to_string(v) + " out of range");
    return 0;
  }
  return static_cast<int>(v);
}

bool RowReader::Bool(std::string_view column) {
  int64_t v = Int64(column);
  if (error_) return false;
  if (v != 0 && v != 1) {
    Failed(column, "invalid boolean value " + std::to_string(v));
    return false;
  }
  return v == 1;
}

std::string RowReader::Text(std::string_view column) {
  int i = 0;
  if (!NextNonNull(column, i)) return {};
  return stmt_.Text(i);
}

Time RowReader::TimeValue(std::string_view column) {
  int i = 0;
  if (!NextNonNull(column, i)) return {};
  if (int type = stmt_.Type(i); type != SQLITE_TEXT) {
    Failed(column, "expected a time text, found " + std::string(TypeName(type)));
    return {};
  }
  auto t = ParseDbTime(stmt_.Text(i));
  if (!t) {
    Failed(column, t.error().message());
    return {};
  }
  return *t;
}

std::optional<int64_t> RowReader::OptInt64(std::string_view column) {
  // Only peeks at the column. A NULL is claimed here by hand; otherwise next_ stays put and Int64
  // claims the same index.
  if (!error_ && stmt_.IsNull(next_)) {
    ++next_;
    return std::nullopt;
  }
  int64_t v = Int64(column);
  // Keeps the 0 that a failed read returns from passing as a stored value.
  if (error_) return std::nullopt;
  return v;
}

std::optional<std::string> RowReader::OptText(std::string_view column) {
  if (!error_ && stmt_.IsNull(next_)) {
    ++next_;
    return std::nullopt;
  }
  std::string v = Text(column);
  if (error_) return std::nullopt;
  return v;
}

std::optional<Time> RowReader::OptTime(std::string_view column) {
  if (!error_ && stmt_.IsNull(next_)) {
    ++next_;
    return std::nullopt;
  }
  Time v = TimeValue(column);
  if (error_) return std::nullopt;
  return v;
}

}  // namespace tidewell::models::detail
