// The snapshot commands of tidewellctl, run in-process against a data
// directory whose engine made real snapshots with rsync, on the server and
// on a machine behind the test's own sshd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "ctl/main.h"
#include "models/machine.h"
#include "models/pair_settings.h"
#include "models/syncpair.h"
#include "support/env.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"
#include "syncengine/snapshot_name.h"
#include "unit/syncengine/snapshot_fixture.h"
#include "unit/syncengine/sshd_fixture.h"

namespace tidewell::ctl {
namespace {

namespace fs = std::filesystem;
using syncengine::testing::kSshd;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tidewell::testing::ReadFile;
using tidewell::testing::WriteFile;

struct Ran {
  int status;
  std::string out, err;
};

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SnapshotCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = syncengine::testing::MakeSite(base_ / "data");
    fs::create_directories(src_ + "/docs");
  }

  Ran Ctl(std::vector<std::string> words) {
    words.insert(words.begin(), {"-data-dir", site_.cfg.DataDir});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = Main(words);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {status, std::move(out), ::testing::internal::GetCapturedStderr()};
  }

  int64_t Pair(const std::string& dest, std::optional<int64_t> machine = std::nullopt) {
    models::SyncPair p;
    p.Name = "docs " + std::to_string(++pairs_);
    p.SourcePath = src_ + "/";
    p.DestPath = dest;
    p.DestMachineID = machine;
    p.RsyncFlags = "-a";
    return models::SyncPairRepository(*site_.db).Create(p).value();
  }

  // Two snapshots: a.txt "one", docs/b.txt, c.txt; then a.txt "two", c.txt
  // gone, d.txt new. Gives their names.
  std::vector<std::string> TwoSnapshots(int64_t pair) {
    EXPECT_EQ(Ctl({"pair", "snapshots", std::to_string(pair), "on"}).status, 0);
    WriteFile(src_ + "/a.txt", "one");
    WriteFile(src_ + "/docs/b.txt", "bee");
    WriteFile(src_ + "/c.txt", "sea");
    RunJob(pair);
    WriteFile(src_ + "/a.txt", "two");
    fs::remove(src_ + "/c.txt");
    WriteFile(src_ + "/d.txt", "dee");
    RunJob(pair);
    auto listed = Json::parse(Ctl({"snapshot", "list", std::to_string(pair), "-json"}).out);
    std::vector<std::string> names;
    for (const auto& e : listed) names.push_back(e["name"]);
    std::reverse(names.begin(), names.end());
    return names;
  }

  void RunJob(int64_t pair) {
    syncengine::testing::WaitForTheNextSecond();
    const int64_t job = site_.engine->CreateJob(pair, "manual").value();
    auto ran = site_.engine->Run({}, job, pair);
    ASSERT_TRUE(ran) << ran.error().message();
  }

  tidewell::testing::ScratchDir base_{"tw-ctl-snap-"};
  tidewell::testing::PathPrefix realPath_{
      "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", /*keepRest=*/false};
  tidewell::testing::LogCapture logs_;
  syncengine::testing::Site site_;
  const std::string src_ = base_ / "src";
  int pairs_ = 0;
};

TEST_F(SnapshotCmdTest, PairSnapshotsStoresTheModeAndCheckedRules) {
  const int64_t pair = Pair(base_ / "backup");
  const std::string id = std::to_string(pair);
  Ran bad = Ctl({"pair", "snapshots", id, "on", "--keep", "7d:dayly"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr("--keep: rule \"7d:dayly\": unknown bucket \"dayly\""));
  EXPECT_EQ(Ctl({"pair", "snapshots", id, "maybe"}).status, 2);
  EXPECT_FALSE(models::PairSettingsRepository(*site_.db).Get(pair)->Snapshots);

  Ran on = Ctl({"pair", "snapshots", "docs 1", "on", "--keep", "48h:all,30d:daily"});
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_THAT(on.out, HasSubstr("snapshots on for pair " + id + " (docs 1)"));
  auto settings = models::PairSettingsRepository(*site_.db).Get(pair).value();
  EXPECT_TRUE(settings.Snapshots);
  EXPECT_EQ(settings.SnapshotKeep, "48h:all,30d:daily");

  EXPECT_EQ(Ctl({"pair", "snapshots", id, "off"}).status, 0);
  settings = models::PairSettingsRepository(*site_.db).Get(pair).value();
  EXPECT_FALSE(settings.Snapshots);
  EXPECT_EQ(settings.SnapshotKeep, "48h:all,30d:daily");
}

TEST_F(SnapshotCmdTest, ListDiffAndRestoreOnTheServer) {
  const std::string root = base_ / "backup";
  const int64_t pair = Pair(root);
  const std::string id = std::to_string(pair);
  const std::vector<std::string> names = TwoSnapshots(pair);
  ASSERT_EQ(names.size(), 2u);
  fs::create_directories(root + "/2020-01-01T000000Z.partial");

  Ran list = Ctl({"snapshot", "list", id});
  EXPECT_EQ(list.status, 0) << list.err;
  const size_t newer = list.out.find(names[1]), older = list.out.find(names[0]);
  ASSERT_NE(newer, std::string::npos);
  EXPECT_LT(newer, older);
  EXPECT_THAT(list.out, HasSubstr("2020-01-01T000000Z.partial"));
  EXPECT_THAT(list.out, HasSubstr("partial"));
  auto json = Json::parse(Ctl({"snapshot", "list", id, "-json"}).out);
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[0]["name"], names[1]);
  EXPECT_EQ(json[0]["complete"], true);
  EXPECT_EQ(json[2]["complete"], false);

  Ran diff = Ctl({"snapshot", "diff", id, names[0], "latest"});
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_THAT(diff.out, HasSubstr("*deleting   c.txt"));
  EXPECT_THAT(diff.out, HasSubstr(">f+++++++++ d.txt"));
  EXPECT_THAT(diff.out, HasSubstr("a.txt"));
  EXPECT_THAT(diff.out, ::testing::Not(HasSubstr("b.txt")));

  // The whole older snapshot, one file, one sub-tree.
  const std::string whole = base_ / "restored whole";
  Ran r = Ctl({"snapshot", "restore", id, names[0], "--to", whole});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names(whole), (std::vector<std::string>{"a.txt", "c.txt", "docs", "docs/b.txt"}));
  EXPECT_EQ(ReadFile(whole + "/a.txt"), "one");
  const std::string file = base_ / "one file";
  ASSERT_EQ(Ctl({"snapshot", "restore", id, "latest", "a.txt", "--to", file}).status, 0);
  EXPECT_EQ(Names(file), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(ReadFile(file + "/a.txt"), "two");
  const std::string tree = base_ / "sub tree";
  ASSERT_EQ(Ctl({"snapshot", "restore", id, names[0], "./docs/", "--to", tree}).status, 0);
  EXPECT_EQ(Names(tree), std::vector<std::string>{"b.txt"});

  // A target with content is refused; --overwrite writes into it and
  // deletes nothing; --mirror deletes what the snapshot lacks.
  WriteFile(file + "/mine.txt", "keep me");
  Ran refused = Ctl({"snapshot", "restore", id, names[0], "--to", file});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("the target folder " + file +
                                     " on the server is not empty; give --overwrite"));
  EXPECT_EQ(Names(file), (std::vector<std::string>{"a.txt", "mine.txt"}));
  Ran dry = Ctl({"snapshot", "restore", id, names[0], "--to", file, "--overwrite", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("c.txt"));
  EXPECT_EQ(Names(file), (std::vector<std::string>{"a.txt", "mine.txt"}));
  ASSERT_EQ(Ctl({"snapshot", "restore", id, names[0], "--to", file, "--overwrite"}).status, 0);
  EXPECT_EQ(ReadFile(file + "/a.txt"), "one");
  EXPECT_EQ(ReadFile(file + "/mine.txt"), "keep me");
  ASSERT_EQ(
      Ctl({"snapshot", "restore", id, names[0], "--to", file, "--overwrite", "--mirror"}).status,
      0);
  EXPECT_FALSE(fs::exists(file + "/mine.txt"));

  // A mirror that would delete most of the target is refused by the
  // deletion guard, and deletes nothing.
  const std::string guarded = base_ / "guarded";
  fs::create_directories(guarded);
  for (int i = 0; i < 20; ++i) WriteFile(guarded + "/other" + std::to_string(i), "x");
  Ran refusedMirror =
      Ctl({"snapshot", "restore", id, names[0], "--to", guarded, "--overwrite", "--mirror"});
  EXPECT_EQ(refusedMirror.status, 1);
  EXPECT_THAT(refusedMirror.err, HasSubstr("refusing to mirror: it would delete 20 of 20"));
  EXPECT_THAT(refusedMirror.out, HasSubstr("would delete: "));
  EXPECT_EQ(Names(guarded).size(), 20u);

  // Partial snapshots, unknown names and paths leaving the snapshot.
  Ran partial = Ctl({"snapshot", "restore", id, "2020-01-01T000000Z.partial", "--to", base_ / "p"});
  EXPECT_EQ(partial.status, 1);
  EXPECT_THAT(partial.err, HasSubstr("is not complete"));
  EXPECT_THAT(Ctl({"snapshot", "restore", id, "2019-01-01T000000Z", "--to", base_ / "p"}).err,
              HasSubstr("no snapshot 2019-01-01T000000Z in " + root));
  EXPECT_EQ(Ctl({"snapshot", "restore", id, "latest", "docs/../../x", "--to", base_ / "p"}).status,
            2);
  EXPECT_EQ(Ctl({"snapshot", "restore", id, "latest"}).status, 2);
  EXPECT_FALSE(fs::exists(base_ / "p"));
}

TEST_F(SnapshotCmdTest, ListAndRestoreBetweenTheServerAndAMachine) {
  SKIP_WITHOUT_SSHD();
  const int port = syncengine::testing::Port(0, /*bindOnly=*/true);
  auto sshd = syncengine::testing::StartSshd(base_ / "sshd", port, site_.serverKey + "\n");
  ASSERT_TRUE(sshd);
  models::Machine m;
  m.Name = "loopback";
  m.Host = syncengine::testing::kHost;
  m.Port = port;
  m.SSHUser = getpwuid(geteuid())->pw_name;
  const int64_t machine = models::MachineRepository(*site_.db).Create(m).value();

  // Snapshots on the machine, restored to the server and to the machine.
  const std::string remoteRoot = base_ / "on the machine 'q' $x";
  const int64_t pair = Pair(remoteRoot, machine);
  const std::string id = std::to_string(pair);
  const std::vector<std::string> names = TwoSnapshots(pair);
  ASSERT_EQ(names.size(), 2u);
  Ran list = Ctl({"snapshot", "list", id});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr(remoteRoot + " on machine loopback"));

  const std::string here = base_ / "back here";
  Ran toServer = Ctl({"snapshot", "restore", id, names[0], "--to", here});
  ASSERT_EQ(toServer.status, 0) << toServer.err;
  EXPECT_EQ(ReadFile(here + "/a.txt"), "one");
  EXPECT_EQ(ReadFile(here + "/c.txt"), "sea");
  const std::string there = base_ / "there $HOME 'x'";
  Ran toMachine = Ctl({"snapshot", "restore", id, "latest", "docs", "--to", "loopback:" + there});
  ASSERT_EQ(toMachine.status, 0) << toMachine.err;
  EXPECT_EQ(ReadFile(there + "/docs/b.txt"), "bee");
  Ran refused = Ctl({"snapshot", "restore", id, "latest", "--to", "loopback:" + there});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("on machine loopback is not empty"));

  // Snapshots on the server restored to the machine.
  const int64_t local = Pair(base_ / "local backup");
  const std::vector<std::string> localNames = TwoSnapshots(local);
  const std::string pushed = base_ / "pushed to the machine";
  Ran push = Ctl({"snapshot", "restore", std::to_string(local), "latest", "--to",
                  std::to_string(machine) + ":" + pushed});
  ASSERT_EQ(push.status, 0) << push.err;
  EXPECT_EQ(ReadFile(pushed + "/a.txt"), "two");
  EXPECT_FALSE(fs::exists(pushed + "/c.txt"));
  EXPECT_THAT(Ctl({"snapshot", "restore", id, "latest", "--to", "nosuch:/x"}).err,
              HasSubstr("no machine with the id or name \"nosuch\""));
}

}  // namespace
}  // namespace tidewell::ctl
