// Stores log lines in batches of 50 through JobLogRepository::InsertBatch and,
// in the same run, the same batches through the bare SQLite C API (one
// prepared statement, BEGIN IMMEDIATE ... COMMIT per batch), then prints both
// rates and their ratio.
//
//   models_insert_batch_bench [total lines = 1000000] [folder for the files]
//
// Both sides write to their own fresh file in the same folder, with the same
// connection settings; they take turns in four rounds so that neither gets
// the warmer disk cache.
#include <cstdio>
#include <string>
#include <vector>

#include "models/job_log.h"
#include "models_bench_db.h"

namespace tidewell::bench {
namespace {

constexpr int kBatchSize = 50;
constexpr int kRounds = 4;

std::vector<std::vector<std::string>> MakeBatches(long total) {
  std::vector<std::vector<std::string>> batches;
  for (long n = 0; n < total;) {
    std::vector<std::string>& batch = batches.emplace_back();
    for (int i = 0; i < kBatchSize && n < total; ++i, ++n) {
      batch.push_back("photos/2026/07/IMG_" + std::to_string(n) +
                      ".jpg      4,194,304 100%   12.34MB/s    0:00:00 (xfr#" + std::to_string(n) +
                      ")");
    }
  }
  return batches;
}

// A pair and a job to hang the lines on; gives the job's id.
int64_t AddJob(sqlite3* handle) {
  RawExec(handle, "INSERT INTO sync_pairs (name, source_path, dest_path) VALUES ('p', '/a', '/b')");
  RawExec(handle, "INSERT INTO jobs (sync_pair_id) VALUES (last_insert_rowid())");
  return sqlite3_last_insert_rowid(handle);
}

class RawWriter {
 public:
  explicit RawWriter(const std::string& path) : handle_(OpenRaw(path)) {
    job_ = AddJob(handle_);
    begin_ = RawPrepare(handle_, "BEGIN IMMEDIATE");
    commit_ = RawPrepare(handle_, "COMMIT");
    insert_ =
        RawPrepare(handle_, "INSERT INTO job_logs (job_id, stream, content) VALUES (?, ?, ?)");
  }
  ~RawWriter() {
    for (sqlite3_stmt* s : {begin_, commit_, insert_}) sqlite3_finalize(s);
    sqlite3_close(handle_);
  }
  RawWriter(const RawWriter&) = delete;
  RawWriter& operator=(const RawWriter&) = delete;

  void Write(const std::vector<std::string>& lines) {
    RawStepDone(handle_, begin_);
    for (const auto& line : lines) {
      sqlite3_bind_int64(insert_, 1, job_);
      sqlite3_bind_text(insert_, 2, "stdout", 6, SQLITE_STATIC);
      sqlite3_bind_text(insert_, 3, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
      RawStepDone(handle_, insert_);
    }
    RawStepDone(handle_, commit_);
  }

 private:
  sqlite3* handle_;
  int64_t job_ = 0;
  sqlite3_stmt* begin_;
  sqlite3_stmt* commit_;
  sqlite3_stmt* insert_;
};

int Run(long total, const std::string& parent) {
  ScratchDir dir(parent);
  auto repoDb = OpenMigratedOrDie(dir.path() + "/repo.db");
  auto rawDb = OpenMigratedOrDie(dir.path() + "/raw.db");
  rawDb.reset();  // the raw side uses its own connection
  int64_t repoJob = 0;
  {
    sqlite3* handle = OpenRaw(dir.path() + "/repo.db");
    repoJob = AddJob(handle);
    sqlite3_close(handle);
  }
  RawWriter raw(dir.path() + "/raw.db");
  models::JobLogRepository repo(*repoDb);

  const auto batches = MakeBatches(total);
  Clock::duration rawTime{}, repoTime{};
  const size_t perRound = (batches.size() + kRounds - 1) / kRounds;
  for (size_t start = 0; start < batches.size(); start += perRound) {
    const size_t end = std::min(batches.size(), start + perRound);
    auto t0 = Clock::now();
    for (size_t b = start; b < end; ++b) raw.Write(batches[b]);
    auto t1 = Clock::now();
    for (size_t b = start; b < end; ++b) {
      if (auto r = repo.InsertBatch(repoJob, "stdout", batches[b]); !r) {
        Die("InsertBatch: " + r.error().message());
      }
    }
    auto t2 = Clock::now();
    rawTime += t1 - t0;
    repoTime += t2 - t1;
  }

  auto count = repo.CountByJobID(repoJob);
  if (!count || *count != total) Die("the repository stored a wrong number of lines");
  const double rawRate = static_cast<double>(total) / Seconds(rawTime);
  const double repoRate = static_cast<double>(total) / Seconds(repoTime);
  std::printf("InsertBatch, %ld lines in batches of %d (%zu transactions per side)\n", total,
              kBatchSize, batches.size());
  std::printf("  repository   %10.0f lines/s  (%.2f s)\n", repoRate, Seconds(repoTime));
  std::printf("  raw C API    %10.0f lines/s  (%.2f s)\n", rawRate, Seconds(rawTime));
  std::printf("  ratio repository/raw = %.3f (target >= 0.9)\n", repoRate / rawRate);
  return 0;
}

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  long total = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  if (total <= 0) tidewell::bench::Die("usage: models_insert_batch_bench [lines] [folder]");
  return tidewell::bench::Run(total, argc > 2 ? argv[2] : "");
}
