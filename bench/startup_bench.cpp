// Start-up time and idle memory of the server.
//
// Start-up: from spawning the binary on an existing data directory until
// GET /health answers 200, median of 20 runs (target: 50 ms or less). The
// baseline beside it is the same binary answering -version, which costs the
// process start and the loading of its libraries and nothing else.
// Memory: resident set of the idle server one second after it answered
// (target: 10 MB or less), split into its own (anonymous) pages and the
// pages of mapped files, most of them shared library code that every process
// using the library shares; the proportional share divides those among the
// processes mapping them.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "support/scratch_dir.h"

namespace {

using tidewell::testing::Child;
using tidewell::testing::HttpGet;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 20;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Kilobytes of one "Name:  123 kB" line of /proc/<pid>/<file>, -1 if absent.
long ProcKb(pid_t pid, const std::string& file, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

struct Sample {
  double startMs = -1;
  long rssKb = -1, anonKb = -1, fileKb = -1, pssKb = -1, threads = -1;
};

Sample StartOnce(const std::string& dataDir, bool measureMemory) {
  const int port = tidewell::testing::FreePort();
  Sample s;
  const auto t0 = Clock::now();
  Child server({.args = {"-data-dir", dataDir, "-addr", "127.0.0.1:" + std::to_string(port)},
                .env = {{"TIDEWELL_JWT_SECRET", "bench"}}});
  const auto deadline = t0 + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (HttpGet(port, "/health").status == 200) {
      s.startMs = Ms(Clock::now() - t0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (measureMemory && s.startMs >= 0) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    s.rssKb = ProcKb(server.pid(), "status", "VmRSS");
    s.anonKb = ProcKb(server.pid(), "status", "RssAnon");
    s.fileKb = ProcKb(server.pid(), "status", "RssFile");
    s.threads = ProcKb(server.pid(), "status", "Threads");
    s.pssKb = ProcKb(server.pid(), "smaps_rollup", "Pss");
  }
  server.Signal(SIGTERM);
  auto exit = server.Wait();
  if (!exit.exited || exit.status != 0) {
    std::fprintf(stderr, "server ended badly (status %d):\n%s\n", exit.status,
                 server.err().c_str());
    s.startMs = -1;
  }
  return s;
}

}  // namespace

int main() {
  tidewell::testing::ScratchDir dir;
  const std::string dataDir = dir.path() + "/data";
  // The first start makes the data directory, the database and the keys.
  if (StartOnce(dataDir, false).startMs < 0) return 1;

  std::vector<double> version, startup;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = Clock::now();
    auto run = tidewell::testing::RunToEnd({.args = {"-version"}});
    if (run.exit.status != 0) return 1;
    version.push_back(Ms(Clock::now() - t0));
  }
  for (int i = 0; i < kRuns; ++i) {
    Sample s = StartOnce(dataDir, false);
    if (s.startMs < 0) return 1;
    startup.push_back(s.startMs);
  }
  Sample idle = StartOnce(dataDir, true);

  const double base = Median(version), start = Median(startup);
  std::printf("start-up until /health answers: median %.1f ms of %d runs (target <= 50 ms)\n",
              start, kRuns);
  std::printf("baseline, -version:             median %.1f ms  ratio %.1fx\n", base, start / base);
  std::printf(
      "idle server: resident %.1f MB (target <= 10 MB): %.1f MB anonymous, %.1f MB mapped "
      "files (shared libraries); proportional share %.1f MB; %ld threads\n",
      idle.rssKb / 1024.0, idle.anonKb / 1024.0, idle.fileKb / 1024.0, idle.pssKb / 1024.0,
      idle.threads);
  return 0;
}
