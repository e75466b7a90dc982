// Snapshot runs onto a machine over the test's own sshd: the folder steps
// run there as sh commands, with paths that need quoting, and a machine
// without hard links or without mv fails the job saying so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "models/job.h"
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

namespace tidewell::syncengine::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tidewell::testing::PathPrefix;
using tidewell::testing::ReadFile;
using tidewell::testing::ScratchDir;

// A test calls StartWithPath first, then makes a pair with SnapshotPair and judges the job that
// Run returns. SetUp starts no sshd because the PATH of the sessions differs between tests.
class SnapshotSshdTest : public ::testing::Test {
 protected:
  // sshd on a free port whose sessions get `path` as PATH (none: sshd's own).
  void StartWithPath(const std::string& path = {}) {
    // The port is free only at the moment of this check, since Port closes its socket again before
    // sshd binds.
    port_ = Port(0, /*bindOnly=*/true);
    // A fatal assertion leaves only this helper, which is why the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(port_, 0);
    // Each start gets a directory of its own (sshd-1, sshd-2), because ssh-keygen asks before it
    // overwrites a host key. The quotes around PATH=... keep a directory with a blank, such as
    // "fake bin", in one SetEnv value.
    sshd_ = StartSshd(base_ / ("sshd-" + std::to_string(++started_)), port_, site_.serverKey + "\n",
                      path.empty() ? std::string() : "SetEnv \"PATH=" + path + "\"\n");
    ASSERT_TRUE(sshd_);
  }

  int64_t SnapshotPair(const std::string& remote) {
    models::Machine m;
    m.Name = "loopback";
    m.Host = kHost;
    m.Port = port_;
    // The machine gets no key of its own, so the run depends on the server key, the only one that
    // StartWithPath authorizes.
    m.SSHUser = getpwuid(geteuid())->pw_name;
    const int64_t machine = models::MachineRepository(*site_.db).Create(m).value();
    models::SyncPair p;
    p.Name = "versions over ssh";
    // The trailing slash makes rsync copy the content of src, so same.txt lies directly in the
    // snapshot folder.
    p.SourcePath = base_ / "src/";
    p.DestMachineID = machine;
    p.DestPath = remote;
    p.RsyncFlags = "-a";
    const int64_t pair = models::SyncPairRepository(*site_.db).Create(p).value();
    EXPECT_TRUE(models::PairSettingsRepository(*site_.db).SetSnapshots(pair, true, std::nullopt));
    return pair;
  }

  models::Job Run(int64_t pair) {
    // Snapshot names end at whole seconds, as in 2027-01-03T000000Z, so two runs within one second
    // would want the same name.
    WaitForTheNextSecond();
    const int64_t job = site_.engine->CreateJob(pair, "manual").value();
    (void)site_.engine->Run({}, job, pair);
    // The result of the engine's Run is dropped; the tests judge a run, failed or not, by what its
    // job row stores.
    return models::JobRepository(*site_.db).GetByID(job).value();
  }

  void SetUp() override {
    // A skip here returns from SetUp and keeps gtest from running the test body, which would find
    // site_ without a database or engine.
    SKIP_WITHOUT_SSHD();
    site_ = MakeSite(base_ / "data");
    fs::create_directories(base_ / "src");
    tidewell::testing::WriteFile(base_ / "src/same.txt", "unchanged");
  }

  ScratchDir base_{"tw-snap-sshd-"};
  // Replaces PATH for the test process only; the ssh sessions get theirs through StartWithPath.
  PathPrefix realPath_{"/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                       /*keepRest=*/false};
  tidewell::testing::LogCapture logs_;
  Site site_;
  int port_ = 0;
  int started_ = 0;
  // Declared last and so destroyed first: sshd ends before its directory below base_ is removed.
  std::unique_ptr<Sshd> sshd_;
};

TEST_F(SnapshotSshdTest, ThreeRunsOntoAMachineWithAPathThatNeedsQuoting) {
  ASSERT_NO_FATAL_FAILURE(StartWithPath());
  // Quotes, "$" and a backslash; backticks and "$(" are refused in paths on
  // a machine before any run.
  const std::string root = base_ / "it's a \"$HOME\" dir \\ here/snaps";
  const int64_t pair = SnapshotPair(root);
  for (int i = 0; i < 3; ++i) {
    tidewell::testing::WriteFile(base_ / "src/changing.txt", "version " + std::to_string(i));
    const models::Job job = Run(pair);
    ASSERT_EQ(job.Status, "success") << job.ErrorMessage.value_or("");
  }
  const auto names = CompleteSnapshots(root);
  ASSERT_EQ(names.size(), 3u);
  // Relies on CompleteSnapshots giving the oldest name first, so that names[2] is the third run.
  EXPECT_EQ(fs::read_symlink(root + "/latest"), names[2]);
  for (const std::string& name : names) {
    // An equal inode means that the unchanged file is stored once and hard-linked into all three
    // snapshots.
    EXPECT_EQ(Inode(root + "/" + name + "/same.txt"), Inode(root + "/" + names[0] + "/same.txt"));
  }
  EXPECT_EQ(ReadFile(root + "/latest/changing.txt"), "version 2");
  // Nothing was made beside the folder, as a path split at a blank or a
  // quote would.
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(base_.path())) top.push_back(e.path().filename());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top,
            (std::vector<std::string>{"data", "it's a \"$HOME\" dir \\ here", "src", "sshd-1"}));
}

TEST_F(SnapshotSshdTest, AMachineWithoutHardLinksFailsTheFirstRun) {
  const std::string fake = base_ / "fake bin";
  fs::create_directories(fake);
  tidewell::testing::WriteFile(
      fake + "/ln",
      "#!/bin/sh\necho \"ln: failed to create hard link: Operation not permitted\" >&2\nexit 1\n");
  fs::permissions(fake + "/ln", fs::perms::owner_all);
  // The fake directory comes first, so only ln is replaced and the other tools still come from the
  // system.
  ASSERT_NO_FATAL_FAILURE(StartWithPath(fake + ":/usr/bin:/bin"));
  const std::string root = base_ / "remote";
  const models::Job job = Run(SnapshotPair(root));
  EXPECT_EQ(job.Status, "failed");
  EXPECT_EQ(job.ErrorCode, "rsync_error");
  EXPECT_EQ(job.ErrorMessage.value_or(""),
            "snapshots need hard links on machine loopback: ln: failed to create hard link: "
            "Operation not permitted");
  // Nothing was copied and the test files are gone.
  std::vector<std::string> left;
  // The iterator throws when root does not exist, so this also needs the failed run to have made
  // the folder.
  for (const auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename());
  // The streamed part is evaluated only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(SnapshotSshdTest, AMachineWithoutShOrMvFailsSayingSo) {
  struct Case {
    std::string missing;
    std::vector<std::string> tools;
    std::string wantEnd;
  };
  // The session can begin without sh on PATH because sshd starts the login shell by its full path;
  // that shell then reports the missing command.
  const std::vector<Case> cases = {
      {"mv", {"sh", "ls", "rm", "mkdir", "ln", "rsync"}, ": no mv on the machine"},
      {"sh", {"ls", "rm", "mkdir", "ln", "mv", "rsync"}, "sh: command not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("without " + c.missing);
    const std::string bin = base_ / ("bin without " + c.missing);
    fs::create_directories(bin);
    for (const std::string& tool : c.tools)
      fs::create_symlink("/usr/bin/" + tool, bin + "/" + tool);
    // Stops the sshd of the previous case before the next one starts; on the first pass there is
    // none and this does nothing.
    sshd_.reset();
    ASSERT_NO_FATAL_FAILURE(StartWithPath(bin));
    const models::Job job = Run(SnapshotPair(base_ / "remote"));
    EXPECT_EQ(job.Status, "failed");
    EXPECT_THAT(
        job.ErrorMessage.value_or(""),
        ::testing::StartsWith("snapshot folder steps on machine loopback need sh, mv and ln: "));
    // Only the start and the end are compared, because what a shell puts before "sh: command not
    // found" differs from shell to shell.
    EXPECT_THAT(job.ErrorMessage.value_or(""), ::testing::EndsWith(c.wantEnd));
  }
}

}  // namespace
}  // namespace tidewell::syncengine::testing
