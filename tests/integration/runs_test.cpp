// Runs across the end of the server process: the orderly shutdown cancels
// them, a crash cannot leave rsync behind, and the next start ends the jobs
// a crash left unfinished. The server is the real binary; rsync is a slow
// fake or the real program slowed down by --bwlimit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "support/env.h"
#include "support/eventually.h"
#include "support/fake_rsync.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace tidewell::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kPassword = "runs-test-password";

// Whether the process is gone (a zombie counts as gone: it runs no more).
bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// The rsync processes whose command line mentions `text`.
std::vector<pid_t> RsyncsMentioning(const std::string& text) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = ReadFile(entry.path() / "comm");
    std::string cmdline = ReadFile(entry.path() / "cmdline");
    if (comm == "rsync\n" && cmdline.find(text) != std::string::npos) {
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

// The first column of the row that `sql` gives, on a connection of its own.
std::string QueryText(const std::string& dbPath, const std::string& sql) {
  std::string out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

struct Case {
  std::string name;
  int sig;
  bool realRsync;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RunsAcrossRestartsTest : public ::testing::TestWithParam<Case> {
 protected:
  std::string DataDir() const { return dir_ / "data"; }
  std::string SSHDir() const { return DataDir() + "/ssh"; }

  std::unique_ptr<Child> Start() {
    auto server = std::make_unique<Child>(SpawnOptions{
        .args = {"-data-dir", DataDir(), "-addr", "127.0.0.1:" + std::to_string(port_)},
        .env = {{"TIDEWELL_ADMIN_PASSWORD", std::string(kPassword)}},
        .cwd = dir_.path()});
    EXPECT_TRUE(server->WaitForRecord("http server listening")) << server->err();
    EXPECT_TRUE(WaitUntilAccepting(port_));
    cookie_ = LogIn(port_, "admin", kPassword);
    EXPECT_FALSE(cookie_.empty());
    return server;
  }

  HttpAnswer Call(std::string_view method, const std::string& path, const Json& body = nullptr) {
    return HttpCall(port_, method, path, cookie_, body.is_null() ? "" : body.dump());
  }

  Json PairBody(const std::string& flags) const {
    return {{"name", "restart"},   {"source_path", dir_ / "src/"}, {"dest_path", dir_ / "dst"},
            {"direction", "push"}, {"rsync_flags", flags},         {"enabled", true}};
  }

  // Starts a run of the pair and gives its job id (0 when refused).
  int64_t Run(int64_t pair) {
    HttpAnswer a = Call("POST", "/api/sync-pairs/" + std::to_string(pair) + "/run");
    EXPECT_EQ(a.status, 201) << a.body;
    return a.status == 201 ? Json::parse(a.body)["id"].get<int64_t>() : 0;
  }

  std::string Job(int64_t job, const std::string& column) {
    return QueryText(DataDir() + "/app.db",
                     "SELECT " + column + " FROM jobs WHERE id = " + std::to_string(job));
  }

  std::vector<std::string> KeyCopies() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(SSHDir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".run-key-")) out.push_back(name);
    }
    return out;
  }

  ScratchDir dir_{"tw-runs-"};
  FakeRsync fake_;
  int port_ = FreePort();
  std::string cookie_;
};

TEST_P(RunsAcrossRestartsTest, NoRsyncOutlivesTheServerAndTheJobEndsTruthfully) {
  const Case& c = GetParam();
  std::optional<PathPrefix> realPath;
  if (c.realRsync) {
    realPath.emplace("/usr/local/bin:/usr/bin:/bin", /*keepRest=*/false);
    // 30 MB at 500 KB/s: a minute, far longer than the test waits.
    std::filesystem::create_directories(dir_ / "src");
    std::ofstream(dir_ / "src/big.bin") << std::string(30 << 20, 'x');
  } else {
    fake_.SetScenario("echo $$ > \"$here/pid\"; out 'started\\n'; exec sleep 1000");
  }

  auto server = Start();
  HttpAnswer created = Call("POST", "/api/sync-pairs", PairBody("-a --bwlimit=500"));
  ASSERT_EQ(created.status, 201) << created.body;
  const int64_t pair = Json::parse(created.body)["id"].get<int64_t>();
  const int64_t job = Run(pair);
  ASSERT_TRUE(Eventually([&] { return Job(job, "status") == "running"; }));

  // The rsync processes of the run.
  std::vector<pid_t> rsyncs;
  ASSERT_TRUE(Eventually([&] {
    if (c.realRsync) {
      rsyncs = RsyncsMentioning(dir_ / "src/");
    } else if (std::filesystem::exists(fake_.File("bin/pid"))) {
      // The shell creates the file before it writes the number: wait for the
      // whole line.
      const std::string pid = ReadFile(fake_.File("bin/pid"));
      if (pid.ends_with('\n')) rsyncs = {static_cast<pid_t>(std::stol(pid))};
    }
    return !rsyncs.empty();
  }));
  EXPECT_THAT(KeyCopies(), Not(IsEmpty())) << "the server key goes to ssh as a copy";

  server->Signal(c.sig);
  Exit exit = server->Wait();
  for (pid_t pid : rsyncs) {
    EXPECT_TRUE(Eventually([&] { return Gone(pid); })) << "rsync " << pid << " outlived the server";
  }
  EXPECT_TRUE(Eventually([&] { return RsyncsMentioning(dir_.path()).empty(); }));

  if (c.sig == SIGTERM) {
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(server->Messages().back(), "bye");
    EXPECT_THAT(server->Messages(), Contains("cancelling running jobs"));
    EXPECT_THAT(server->Messages(), Not(Contains("jobs still running at the shutdown deadline")));
    EXPECT_EQ(Job(job, "status"), "cancelled");
    EXPECT_EQ(Job(job, "error_code"), "cancelled_shutdown");
    EXPECT_EQ(Job(job, "error_message"), "Job was cancelled due to server shutdown");
    EXPECT_THAT(KeyCopies(), IsEmpty());
  } else {
    EXPECT_FALSE(exit.exited);
    EXPECT_EQ(Job(job, "status"), "running") << "nothing could store an outcome";
  }

  // The next start: the crash's leftovers are repaired before anything runs.
  fake_.SetScenario("");
  auto again = Start();
  if (c.sig == SIGKILL) {
    EXPECT_EQ(Job(job, "status"), "cancelled");
    EXPECT_EQ(Job(job, "error_code"), "cancelled_shutdown");
    EXPECT_EQ(Job(job, "error_message"),
              "Job was cancelled because the server stopped while it was unfinished");
    EXPECT_NE(Job(job, "finished_at"), "NULL");
    std::optional<Json> repaired;
    for (const Json& r : again->Records()) {
      if (r.value("msg", "") == "repaired unfinished jobs") repaired = r;
    }
    ASSERT_TRUE(repaired) << again->err();
    EXPECT_EQ((*repaired)["jobs"], 1);
    EXPECT_EQ((*repaired)["key_copies"], 1);
  } else {
    EXPECT_THAT(again->Messages(), Not(Contains("repaired unfinished jobs")));
  }
  EXPECT_THAT(KeyCopies(), IsEmpty());

  // A new run of the pair is accepted and completes (the real one at full
  // speed, and whole).
  if (c.realRsync) {
    HttpAnswer updated = Call("PUT", "/api/sync-pairs/" + std::to_string(pair), PairBody("-a"));
    ASSERT_EQ(updated.status, 200) << updated.body;
  }
  const int64_t next = Run(pair);
  ASSERT_TRUE(Eventually([&] { return Job(next, "status") == "success"; }, 30s))
      << Job(next, "status") << " " << Job(next, "error_message");
  if (c.realRsync) {
    EXPECT_EQ(std::filesystem::file_size(dir_ / "dst/big.bin"), size_t{30} << 20);
  }
  again->Signal(SIGTERM);
  EXPECT_EQ(again->Wait().status, 0);
}

INSTANTIATE_TEST_SUITE_P(, RunsAcrossRestartsTest,
                         ::testing::Values(Case{"SigtermFakeRsync", SIGTERM, false},
                                           Case{"SigkillFakeRsync", SIGKILL, false},
                                           Case{"SigtermRealRsync", SIGTERM, true},
                                           Case{"SigkillRealRsync", SIGKILL, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tidewell::testing
