// Cron schedules of sync pairs. The server only reads them and moves their
// next run time; tidewellctl (or an operator's own SQL) writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/db.h"

namespace tidewell::models {

// One row of `schedules`. A schedule without NextRunAt never becomes due.
struct Schedule {
  int64_t ID = 0;
  int64_t SyncPairID = 0;
  std::string CronExpr;
  std::optional<Time> NextRunAt;
  bool Enabled = true;
  Time CreatedAt{};
};

// A row of `schedules` that breaks the mapping rules (a time the reader
// refuses, an enabled flag other than 0 and 1, ...).
struct UnreadableSchedule {
  int64_t ID = 0;
  Error Cause;
};

// Rows of `schedules` split into those that could be read and those that
// could not, each by id.
struct ScheduleRows {
  std::vector<Schedule> Readable;
  std::vector<UnreadableSchedule> Unreadable;
};

struct DueSchedules {
  // Earliest next run first.
  std::vector<Schedule> Due;
  // Rows not disabled and with a next run set that could not be read.
  std::vector<UnreadableSchedule> Unreadable;
};

// Reads and writes `schedules`; a light value over the handle.
class ScheduleRepository {
 public:
  explicit ScheduleRepository(db::DB& db) : db_(&db) {}

  // The enabled schedules whose next run is set and not after `now`. The
  // stored next run is read as a time in any form the time reader accepts
  // and compared as a moment, not as text. A row that cannot be read does
  // not fail the others; it is listed apart.
  Result<DueSchedules> GetEnabledDue(Time now) const;
  // A missing row is not an error.
  Result<void> UpdateNextRun(int64_t id, Time next) const;

  // Every schedule. A row that cannot be read does not fail the others; it
  // is listed apart. Fails only when the table itself cannot be read.
  Result<ScheduleRows> GetAll() const;
  // The schedule, or an error for which `is(db::kNoRows)` holds; a row that
  // cannot be read gives the cause.
  Result<Schedule> GetByID(int64_t id) const;
  // The expression alone, even when other columns of the row cannot be
  // read; an error for which `is(db::kNoRows)` holds when no row has `id`.
  Result<std::string> GetExpr(int64_t id) const;
  // Inserts sync pair, expression, next run and enabled flag; gives the new
  // id. Fails when the sync pair does not exist.
  Result<int64_t> Create(const Schedule& s) const;
  // The next three give the number of rows changed: 0 when no row has `id`.
  Result<int64_t> SetExpr(int64_t id, std::string_view cronExpr, Time next) const;
  Result<int64_t> SetEnabled(int64_t id, bool enabled, std::optional<Time> next) const;
  Result<int64_t> Delete(int64_t id) const;

 private:
  db::DB* db_;
};

}  // namespace tidewell::models
