// Output ingestion: a program that writes 1,000,000 lines as fast as it can
// runs as "rsync" through the engine (log file, stored lines, events with no
// listener) and, in the same run, directly with its output in a file; prints
// both times, their ratio and the peak resident memory of the engine side
// with its growth during the run (target <= 16 MiB for 1,000,000 lines),
// once with the database's default PRAGMA synchronous (FULL) and once with
// NORMAL. Then the time the engine spends on the transfer figures: the same
// output read in the runner's blocks by the figure reader, and one figures
// row stored, as a share of the engine's run.
//
//   syncengine_output_bench <line writer program> [lines = 1000000] [rounds = 3] [folder]
//
// Each engine run happens in a child process of its own, so that its peak
// resident memory is its own; the sides take turns and medians are compared.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "models/job_log.h"
#include "models/job_stats.h"
#include "syncengine/parser.h"
#include "syncengine/rsync_output.h"
#include "syncengine_bench_util.h"

namespace tidewell::bench {
namespace {

struct EngineRun {
  double seconds = 0;
  long peakRssKb = 0;
  // Peak resident memory less the resident memory just before the run.
  long growthKb = 0;
  long storedLines = 0;
};

// Runs one job in a child process and reports its time, peak memory and the
// number of stored entries through a pipe.
EngineRun RunEngineInChild(const std::string& dataDir, const std::string& synchronous) {
  int fds[2];
  if (pipe(fds) != 0) Die("pipe");
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    close(fds[0]);
    Site site(dataDir);
    site.SetSynchronous(synchronous);
    EngineRun r;
    int64_t pair = site.AddLocalPair("/nonexistent/src/", dataDir + "/dst", "-a");
    const long before = ResidentKiB();
    r.seconds = site.RunJob(pair);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    r.peakRssKb = usage.ru_maxrss;
    r.growthKb = usage.ru_maxrss - before;
    auto jobs = models::JobLogRepository(*site.db).GetAllFiltered(1, 0, {});
    if (jobs && !jobs->Jobs.empty()) r.storedLines = jobs->Jobs[0].LogLineCount;
    if (write(fds[1], &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  EngineRun r;
  if (read(fds[0], &r, sizeof r) != sizeof r) Die("engine child failed");
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return r;
}

// Seconds the figures of `output` take: reading it in blocks of the
// runner's size as the engine's line handler does, then storing the row.
double FigureSeconds(const std::string& output, db::DB& db, int64_t jobId) {
  constexpr size_t kBlock = 4096;
  const auto t0 = Clock::now();
  syncengine::FigureCollector figures;
  for (size_t at = 0; at < output.size(); at += kBlock) {
    const std::string_view entry =
        syncengine::OutputEntry(std::string_view(output).substr(at, kBlock));
    if (!entry.empty()) figures.AddEntry(entry);
  }
  const syncengine::TransferFigures f = figures.Figures();
  models::JobStats stats;
  stats.JobID = jobId;
  stats.BytesSent = f.BytesSent;
  stats.FilesTransferred = f.FilesTransferred;
  if (!models::JobStatsRepository(db).Put(stats)) Die("storing figures failed");
  return Seconds(Clock::now() - t0);
}

int Run(const std::string& writer, long lines, int rounds, const std::string& parent) {
  ScratchDir dir(parent);
  // The writer answers to the name "rsync", first on PATH.
  const std::string bin = dir / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(std::filesystem::absolute(writer), bin + "/rsync");
  const char* oldPath = std::getenv("PATH");
  setenv("PATH", (bin + ":" + (oldPath ? oldPath : "")).c_str(), 1);
  setenv("TW_BENCH_LINES", std::to_string(lines).c_str(), 1);
  // The server's log records go to a file, as a service's standard error
  // would; nobody listens, so every event past the first 200 is dropped with
  // a warning record.
  const LogToFile serverLog(dir / "server.log");

  std::printf("output ingestion, %ld lines, median of %d rounds\n", lines, rounds);
  double fullEngine = 0;
  for (const std::string mode : {"FULL", "NORMAL"}) {
    std::vector<double> engineTimes, directTimes;
    long peak = 0, growth = 0, stored = 0;
    for (int r = 0; r < rounds; ++r) {
      const std::string data = dir / ("data-" + mode + std::to_string(r));
      EngineRun e = RunEngineInChild(data, mode);
      engineTimes.push_back(e.seconds);
      peak = std::max(peak, e.peakRssKb);
      growth = std::max(growth, e.growthKb);
      stored = e.storedLines;
      directTimes.push_back(RunDirect({"rsync"}, dir / "direct.out"));
      std::filesystem::remove_all(data);
    }
    const double e = Median(engineTimes), d = Median(directTimes);
    if (mode == "FULL") fullEngine = e;
    std::printf("  synchronous=%s\n", mode.c_str());
    std::printf("    through the engine  %.3f s  (%ld stored entries, peak RSS %.1f MiB)\n", e,
                stored, static_cast<double>(peak) / 1024.0);
    std::printf("    peak resident growth during the run %.1f MiB (target <= 16 MiB)\n",
                static_cast<double>(growth) / 1024.0);
    std::printf("    into a file         %.3f s\n", d);
    std::printf("    ratio engine/file = %.2f\n", e / d);
  }
  const auto fileSize = std::filesystem::file_size(dir / "direct.out");
  std::printf("  output size %.1f MiB\n", static_cast<double>(fileSize) / (1024.0 * 1024.0));

  auto output = os::ReadFile(dir / "direct.out");
  if (!output) Die(output.error().message());
  auto db = OpenMigratedOrDie(dir / "figures.db");
  if (!db::Exec(*db,
                "INSERT INTO sync_pairs (name, source_path, dest_path) VALUES ('p', '/a', "
                "'/b')") ||
      !db::Exec(*db, "INSERT INTO jobs (sync_pair_id) VALUES (1)")) {
    Die("arranging the figures database failed");
  }
  std::vector<double> figureTimes;
  for (int r = 0; r < rounds; ++r) figureTimes.push_back(FigureSeconds(*output, *db, 1));
  const double f = Median(figureTimes);
  std::printf(
      "  transfer figures     %.4f s = %.2f %% of the engine run (synchronous=FULL; "
      "target <= 2 %%)\n",
      f, 100.0 * f / fullEngine);
  return 0;
}

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  if (argc < 2) {
    tidewell::bench::Die("usage: syncengine_output_bench <line writer> [lines] [rounds] [folder]");
  }
  long lines = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000000;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  return tidewell::bench::Run(argv[1], lines, rounds, argc > 4 ? argv[4] : "");
}
