// Shared pieces of the sync engine benchmarks: a data directory with a
// migrated database and an engine, a tree of small files, the server's log
// in a file, and running a program directly with its output in a file.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "common/log.h"
#include "config/config.h"
#include "db/db.h"
#include "models/syncpair.h"
#include "syncengine/engine.h"

extern char** environ;  // NOLINT: handed to the programs run directly

namespace tidewell::bench {

// The tree MakeTree makes: a hundred files to a folder.
constexpr int kFilesPerDir = 100;

// The path of file `i` of the tree under `root`: <root>/d<i / 100>/file<i>.txt.
inline std::string TreeFilePath(const std::string& root, int i) {
  return root + "/d" + std::to_string(i / kFilesPerDir) + "/file" + std::to_string(i) + ".txt";
}

// Makes `files` small files (about 700 bytes each) under `root`.
inline void MakeTree(const std::string& root, int files) {
  const std::string content(700, 'x');
  for (int i = 0; i < files; ++i) {
    if (i % kFilesPerDir == 0) {
      std::filesystem::create_directories(root + "/d" + std::to_string(i / kFilesPerDir));
    }
    std::ofstream(TreeFilePath(root, i)) << i << content;
  }
}

// Sends the server's log records to the file at `path` (made or emptied),
// as a service's standard error would, for the life of the object; then
// back to standard error.
class LogToFile {
 public:
  explicit LogToFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    if (fd_ < 0) Die("cannot open " + path);
    log::SetOutputFd(fd_);
  }
  ~LogToFile() {
    log::SetOutputFd(STDERR_FILENO);
    ::close(fd_);
  }
  LogToFile(const LogToFile&) = delete;
  LogToFile& operator=(const LogToFile&) = delete;

 private:
  int fd_;
};

// A data directory with its database and an engine over them.
struct Site {
  explicit Site(const std::string& dataDir) {
    cfg.DataDir = dataDir;
    db = OpenDataDirOrDie(cfg);
    engine = std::make_unique<syncengine::Engine>(*db, cfg);
  }

  // Sets PRAGMA synchronous on every pooled connection: holds several at
  // once so that the pool opens them all, then gives them back.
  void SetSynchronous(const std::string& mode) {
    std::vector<db::Conn> held;
    for (int i = 0; i < 8; ++i) {
      auto conn = db->Acquire();
      if (!conn) Die(conn.error().message());
      if (auto r = conn->ExecScript("PRAGMA synchronous = " + mode); !r) Die(r.error().message());
      held.push_back(std::move(*conn));
    }
  }

  int64_t AddLocalPair(const std::string& source, const std::string& dest,
                       const std::string& flags) {
    models::SyncPair p;
    p.Name = "bench";
    p.SourcePath = source;
    p.DestPath = dest;
    p.RsyncFlags = flags;
    auto id = models::SyncPairRepository(*db).Create(p);
    if (!id) Die(id.error().message());
    return *id;
  }

  // Runs a fresh job of the pair through the engine; gives its time. Adds
  // the CPU time the engine's own threads spent to `cpuSeconds`.
  double RunJob(int64_t pair, double* cpuSeconds = nullptr) {
    auto job = engine->CreateJob(pair, "manual");
    if (!job) Die(job.error().message());
    const double cpu0 = ProcessCpuSeconds();
    auto t0 = Clock::now();
    auto run = engine->Run({}, *job, pair);
    auto t1 = Clock::now();
    if (cpuSeconds != nullptr) *cpuSeconds += ProcessCpuSeconds() - cpu0;
    if (!run) Die("engine run failed: " + run.error().message());
    return Seconds(t1 - t0);
  }

  static double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }

  config::Config cfg;
  std::unique_ptr<db::DB> db;
  std::unique_ptr<syncengine::Engine> engine;
};

// `files` small files of about 700 bytes under `root`, 100 to a folder.
inline void MakeSmallFileTree(const std::string& root, int files) {
  constexpr int kFilesPerDir = 100;
  const std::string content(700, 'x');
  for (int i = 0; i < files; ++i) {
    const std::string dir = root + "/d" + std::to_string(i / kFilesPerDir);
    if (i % kFilesPerDir == 0) std::filesystem::create_directories(dir);
    std::ofstream(dir + "/file" + std::to_string(i) + ".txt") << i << content;
  }
}

// Runs `argv` (found through PATH) with standard input from /dev/null and
// both outputs into `outputPath`; gives its time. Fails on a non-zero exit.
inline double RunDirect(const std::vector<std::string>& argv, const std::string& outputPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    Die("cannot start " + argv[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(argv[0] + " failed when run directly");
  return Seconds(t1 - t0);
}

}  // namespace tidewell::bench
