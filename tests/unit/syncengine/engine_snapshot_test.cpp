// Snapshot runs of the engine with the real rsync on the server's own disk:
// the layout on disk, links between snapshots, resuming a killed run,
// failed runs, retention and the plain run's unchanged command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "models/job.h"
#include "models/pair_settings.h"
#include "models/syncpair.h"
#include "support/data_dir.h"
#include "support/env.h"
#include "support/eventually.h"
#include "support/fake_rsync.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/ok_value.h"
#include "support/scratch_dir.h"
#include "syncengine/engine.h"
#include "syncengine/rsync_runner.h"
#include "syncengine/snapshot_name.h"
#include "unit/syncengine/snapshot_fixture.h"

namespace tidewell::syncengine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::AllOf;
using testing::CompleteSnapshots;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Inode;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::PartialSnapshots;
using tidewell::testing::OkValue;
using tidewell::testing::ReadFile;
using tidewell::testing::WriteFile;

// Runs the engine in snapshot mode inside a scratch folder and checks what it leaves on disk:
// dated snapshot folders, a .partial folder for a run that did not finish, and the "latest" link.
// Pair stores a pair with snapshots on, RunPair creates and runs a job for it, and tests change
// the source or the stored pair between runs and compare the folder listings.
// SnapshotCommandLineTest puts a fake rsync in place to read the arguments. Snapshot names go down
// to the second, so a test that calls the engine directly must first wait for a new second, as
// RunPair does.
class SnapshotEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder has to be set before the database is opened from this configuration. The
    // snapshot root is not made here: the first run has to create it.
    cfg_.DataDir = base_ / "data";
    auto opened = tidewell::testing::OpenDataDir(cfg_);
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
    engine_ = std::make_unique<Engine>(*db_, cfg_);
    fs::create_directories(src_);
  }

  int64_t Pair(const std::string& direction = "push", const std::string& flags = "-a") {
    models::SyncPair p;
    p.Name = "versions";
    // A pull copies from DestPath to SourcePath, so the snapshot root takes the source side. Other
    // directions, "mirror" among them, keep it on the destination side. The side that is read ends
    // in a slash, so rsync copies its contents and not the folder.
    p.SourcePath = direction == "pull" ? root_ : src_ + "/";
    p.DestPath = direction == "pull" ? src_ + "/" : root_;
    p.Direction = direction;
    p.RsyncFlags = flags;
    const int64_t id = OkValue(models::SyncPairRepository(*db_).Create(p));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns an id. Passing nullopt leaves the retention rules at their default.
    EXPECT_TRUE(models::PairSettingsRepository(*db_).SetSnapshots(id, true, std::nullopt));
    return id;
  }

  struct Ran {
    Result<void> result;
    models::Job job;
    std::string output;
  };
  Ran RunPair(int64_t pair) {
    // Two runs within one second would want the same snapshot name.
    testing::WaitForTheNextSecond();
    const int64_t job = OkValue(engine_->CreateJob(pair, "manual"));
    // Run finishes here; the job row and the log are filled in afterwards so that they show the
    // final state.
    Ran ran{.result = engine_->Run({}, job, pair), .job = {}, .output = {}};
    ran.job = OkValue(models::JobRepository(*db_).GetByID(job));
    ran.output = ReadFile(config::JobLogPath(cfg_.LogsDir(), job));
    return ran;
  }

  // Order matters: the paths below are built from this member, and the engine, declared last, is
  // destroyed before the database it works on.
  tidewell::testing::ScratchDir base_{"tw-snap-"};
  tidewell::testing::LogCapture logs_;
  const std::string src_ = base_ / "src";
  // The space in the name is deliberate coverage: link options, renames and log texts must cope
  // with it.
  const std::string root_ = base_ / "backup dir";
  config::Config cfg_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(SnapshotEngineTest, ThreeRunsGiveThreeSnapshotsThatShareUnchangedFiles) {
  const int64_t pair = Pair();
  WriteFile(src_ + "/same.txt", "unchanged");
  fs::create_directories(src_ + "/sub dir");
  std::vector<std::string> outputs;
  for (int i = 0; i < 3; ++i) {
    // "version 0" and "version 1" have the same size, so rsync has to notice the change by the
    // modification time.
    WriteFile(src_ + "/sub dir/changing.txt", "version " + std::to_string(i));
    Ran ran = RunPair(pair);
    ASSERT_TRUE(ran.result) << ran.result.error().message() << "\n" << ran.output;
    EXPECT_EQ(ran.job.Status, "success");
    outputs.push_back(ran.output);
  }
  const std::vector<std::string> names = CompleteSnapshots(root_);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_THAT(PartialSnapshots(root_), IsEmpty());
  // The link holds the bare folder name, not a full path, so it stays valid when the whole root is
  // moved.
  EXPECT_EQ(fs::read_symlink(root_ + "/latest"), names[2]);
  // An equal inode means a hard link: the unchanged file is stored once and appears in all three
  // snapshots.
  const ino_t inode = Inode(root_ + "/" + names[0] + "/same.txt");
  for (int i = 0; i < 3; ++i) {
    const std::string snap = root_ + "/" + names[i];
    EXPECT_EQ(Inode(snap + "/same.txt"), inode) << names[i];
    EXPECT_EQ(ReadFile(snap + "/sub dir/changing.txt"), "version " + std::to_string(i));
  }
  // A changed file must get an inode of its own; writing into the linked one would alter the older
  // snapshot as well.
  EXPECT_NE(Inode(root_ + "/" + names[1] + "/sub dir/changing.txt"),
            Inode(root_ + "/" + names[2] + "/sub dir/changing.txt"));
  EXPECT_THAT(outputs[0], HasSubstr("snapshot " + names[0] + " (the first, nothing to link to)"));
  EXPECT_THAT(outputs[1], HasSubstr("snapshot " + names[1] + " (linked to " + names[0] + ")"));
  EXPECT_THAT(outputs[2], HasSubstr("snapshot " + names[2] + " (linked to " + names[1] + ")"));
  // The default rules keep every snapshot of the last day.
  EXPECT_THAT(outputs[2], Not(HasSubstr("removed")));
}

TEST_F(SnapshotEngineTest, PullKeepsTheSnapshotsOnTheSourceSide) {
  const int64_t pair = Pair("pull");
  WriteFile(src_ + "/a.txt", "alpha");
  Ran ran = RunPair(pair);
  ASSERT_TRUE(ran.result) << ran.result.error().message() << "\n" << ran.output;
  const auto names = CompleteSnapshots(root_);
  ASSERT_EQ(names.size(), 1u);
  // Reading through "latest" checks the link and the snapshot it leads to in one step.
  EXPECT_EQ(ReadFile(root_ + "/latest/a.txt"), "alpha");
}

TEST_F(SnapshotEngineTest, AKilledRunIsResumedWithoutTheFilesDeletedMeanwhile) {
  // A slow transfer: a small file first (rsync goes in name order), then a
  // large one at 200 KiB/s.
  const int64_t pair = Pair("push", "-a --bwlimit=200");
  WriteFile(src_ + "/a gone.txt", "deleted before the next run");
  WriteFile(src_ + "/b kept.txt", "kept");
  // 8 MiB at 200 KiB/s takes about 41 seconds, longer than the 20 seconds the wait below allows,
  // so the run is still copying when it is cancelled.
  WriteFile(src_ + "/c big.bin", std::string(size_t{8} << 20, 'x'));

  testing::WaitForTheNextSecond();
  const int64_t job = OkValue(engine_->CreateJob(pair, "manual"));
  // Run blocks until the job ends, so it needs a thread of its own for the cancel to reach it.
  std::thread run([&] { (void)engine_->Run({}, job, pair); });
  const bool copying = tidewell::testing::Eventually(
      [&] {
        // The root may not exist yet in the first moments. Since files go in name order, "b
        // kept.txt" in the partial means that "a gone.txt" is there too.
        auto partials = fs::exists(root_) ? PartialSnapshots(root_) : std::vector<std::string>{};
        return partials.size() == 1 && fs::exists(root_ + "/" + partials[0] + "/b kept.txt");
      },
      20s);
  // A failed ASSERT here would leave the test with the thread still joinable, and its destructor
  // would end the whole process.
  EXPECT_TRUE(copying);
  EXPECT_TRUE(engine_->Cancel(job, pair, true));
  run.join();
  EXPECT_EQ(OkValue(models::JobRepository(*db_).GetByID(job)).Status, "cancelled");
  const std::vector<std::string> left = PartialSnapshots(root_);
  ASSERT_EQ(left.size(), 1u);
  // The file is in the partial now, which gives its absence after the resumed run a meaning.
  EXPECT_TRUE(fs::exists(root_ + "/" + left[0] + "/a gone.txt"));
  // A cancelled run must not pass for a finished one: it leaves no complete snapshot and no
  // "latest".
  EXPECT_THAT(CompleteSnapshots(root_), IsEmpty());
  EXPECT_FALSE(fs::exists(root_ + "/latest"));

  fs::remove(src_ + "/a gone.txt");
  auto p = OkValue(models::SyncPairRepository(*db_).GetByID(pair));
  // Drops the speed limit, or the resumed run could need some 40 seconds for the large file.
  p.RsyncFlags = "-a";
  ASSERT_TRUE(models::SyncPairRepository(*db_).Update(p));
  Ran ran = RunPair(pair);
  ASSERT_TRUE(ran.result) << ran.result.error().message() << "\n" << ran.output;
  EXPECT_THAT(ran.output, HasSubstr("resuming " + left[0] + " left by an earlier run"));
  const auto names = CompleteSnapshots(root_);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0] + ".partial", left[0]);  // named after the run that completed it
  EXPECT_THAT(PartialSnapshots(root_), IsEmpty());
  const std::string snap = root_ + "/" + names[0];
  // Resuming must also remove what the source has lost since; otherwise the finished snapshot
  // would show a file that did not exist at its time.
  EXPECT_FALSE(fs::exists(snap + "/a gone.txt"));
  EXPECT_EQ(ReadFile(snap + "/b kept.txt"), "kept");
  EXPECT_EQ(fs::file_size(snap + "/c big.bin"), size_t{8} << 20);
  // Nothing but the three files (rsync's temporary file of the killed run
  // is gone too).
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(snap)) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_THAT(files, ElementsAre("b kept.txt", "c big.bin"));
}

TEST_F(SnapshotEngineTest, AFailedRunRemovesNothingAndRetentionWaitsForSuccess) {
  const int64_t pair = Pair();
  // Keeps all snapshots of the last hour and nothing older, so a snapshot dated 2020 is due for
  // removal at the next success.
  ASSERT_TRUE(models::PairSettingsRepository(*db_).SetSnapshots(pair, true, "1h:all"));
  WriteFile(src_ + "/a.txt", "alpha");
  Ran first = RunPair(pair);
  ASSERT_TRUE(first.result) << first.result.error().message() << "\n" << first.output;
  // An old snapshot the rules do not keep, and an abandoned partial.
  fs::create_directories(root_ + "/2020-01-01T000000Z/x");
  fs::create_directories(root_ + "/2020-01-02T000000Z.partial");
  // Listed oldest first: before[0] is the one from 2020, before[1] the one the first run made.
  const auto before = CompleteSnapshots(root_);
  ASSERT_EQ(before.size(), 2u);

  auto p = OkValue(models::SyncPairRepository(*db_).GetByID(pair));
  // A source that does not exist makes the run fail, while snapshots due for removal are lying in
  // the root.
  p.SourcePath = base_ / "missing/";
  ASSERT_TRUE(models::SyncPairRepository(*db_).Update(p));
  Ran failed = RunPair(pair);
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.job.Status, "failed");
  EXPECT_EQ(CompleteSnapshots(root_), before);
  EXPECT_TRUE(fs::exists(root_ + "/2020-01-02T000000Z.partial"));
  // "latest" still leads to the last good snapshot, not to what the failed run left.
  EXPECT_EQ(fs::read_symlink(root_ + "/latest"), before[1]);
  EXPECT_THAT(failed.output, Not(HasSubstr("removed")));

  p.SourcePath = src_ + "/";
  ASSERT_TRUE(models::SyncPairRepository(*db_).Update(p));
  Ran ok = RunPair(pair);
  ASSERT_TRUE(ok.result) << ok.result.error().message() << "\n" << ok.output;
  // The failed run's partial was resumed into; the rules keep the last hour.
  const auto after = CompleteSnapshots(root_);
  // Still two, but not the same two: the one from 2020 is gone, the first run's has moved to the
  // front and the new one follows it.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], before[1]);
  EXPECT_THAT(PartialSnapshots(root_), IsEmpty());
  EXPECT_THAT(ok.output, AllOf(HasSubstr("removed 2020-01-02T000000Z.partial"),
                               HasSubstr("removed 2020-01-01T000000Z")));
}

TEST_F(SnapshotEngineTest, BadRulesOrAClockBehindTheFolderFailBeforeRsync) {
  const int64_t pair = Pair();
  ASSERT_TRUE(models::PairSettingsRepository(*db_).SetSnapshots(pair, true, "3x:daily"));
  Ran bad = RunPair(pair);
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.job.ErrorCode, "rsync_error");
  EXPECT_THAT(bad.job.ErrorMessage.value_or(""),
              HasSubstr("snapshot retention rules: rule \"3x:daily\": unknown unit"));

  // Puts valid rules back, so the next failure can come from the clock check and not from the
  // rules again.
  ASSERT_TRUE(models::PairSettingsRepository(*db_).SetSnapshots(pair, true, std::nullopt));
  // A snapshot named after the year 9999 stands for a clock that has gone back: a new one would
  // sort before it and not count as the newest.
  fs::create_directories(root_ + "/9999-01-01T000000Z");
  Ran behind = RunPair(pair);
  ASSERT_FALSE(behind.result);
  EXPECT_THAT(behind.job.ErrorMessage.value_or(""),
              HasSubstr("newest snapshot 9999-01-01T000000Z is named after a later time"));
  // Neither failure left a partial, so both came before anything was written to the root.
  EXPECT_THAT(PartialSnapshots(root_), IsEmpty());
}

TEST_F(SnapshotEngineTest, TheDeletionGuardComparesTheSourceWithTheNewestSnapshot) {
  // The mirror direction brings the deletion guard into play on top of the snapshots.
  const int64_t pair = Pair("mirror");
  for (int i = 0; i < 20; ++i) WriteFile(src_ + "/f" + std::to_string(i), "x");
  Ran first = RunPair(pair);
  ASSERT_TRUE(first.result) << first.result.error().message() << "\n" << first.output;
  // Unchanged: the snapshots beside one another are not files the run
  // would delete.
  Ran same = RunPair(pair);
  ASSERT_TRUE(same.result) << same.result.error().message() << "\n" << same.output;
  EXPECT_THAT(same.output, HasSubstr("0 to delete"));
  const auto before = CompleteSnapshots(root_);
  ASSERT_EQ(before.size(), 2u);

  // An emptied source is refused before a snapshot is made.
  for (int i = 0; i < 20; ++i) fs::remove(src_ + "/f" + std::to_string(i));
  Ran emptied = RunPair(pair);
  ASSERT_FALSE(emptied.result);
  EXPECT_EQ(emptied.job.ErrorCode, "deletion_refused");
  // The message names the newest snapshot, not the root, as the folder compared: 20 files there
  // against none in the source.
  EXPECT_THAT(emptied.job.ErrorMessage.value_or(""), HasSubstr(root_ + "/" + before[1]));
  EXPECT_EQ(CompleteSnapshots(root_), before);
  EXPECT_THAT(PartialSnapshots(root_), IsEmpty());
}

// With a fake rsync: what the engine hands rsync in each mode.
class SnapshotCommandLineTest : public SnapshotEngineTest {
 protected:
  // Members are constructed before SetUp runs, so the fake is in place by the time the engine is
  // created.
  tidewell::testing::FakeRsync fake_;
};

TEST_F(SnapshotCommandLineTest, APlainRunsCommandLineIsUnchangedAndASnapshotRunWritesThePartial) {
  const int64_t pair = Pair();
  // The plain command line in full: the remote shell, the pair's flags, the source and the root
  // itself as destination.
  const std::vector<std::string> plain = {
      "-e", RemoteShellCommand(cfg_.SSHDir() + "/id_ed25519", cfg_.SSHDir()), "-a", src_ + "/",
      root_};
  // Snapshots off comes first because it writes a settings row, which the second pass then
  // deletes; both states must give the same arguments.
  for (const bool off : {true, false}) {
    SCOPED_TRACE(off ? "snapshots off" : "no settings row");
    if (off) {
      ASSERT_TRUE(models::PairSettingsRepository(*db_).SetSnapshots(pair, false, std::nullopt));
    } else {
      // The connection lives in this branch alone and is given back before RunPair needs the
      // database.
      auto conn = db_->Acquire();
      ASSERT_TRUE(conn);
      ASSERT_TRUE(conn->ExecScript("DELETE FROM pair_settings"));
    }
    Ran ran = RunPair(pair);
    ASSERT_TRUE(ran.result) << ran.result.error().message();
    EXPECT_EQ(fake_.Args(), plain);
  }

  ASSERT_TRUE(models::PairSettingsRepository(*db_).SetSnapshots(pair, true, std::nullopt));
  // An earlier snapshot has to exist for the run to have something to link to; without one there
  // would be no --link-dest.
  fs::create_directories(root_ + "/2026-01-01T000000Z");
  // The fake copies nothing, so it makes the folder named by its last argument. The engine expects
  // to find the partial there when it completes the snapshot.
  fake_.SetScenario("mkdir -p \"${@: -1}\"");
  Ran ran = RunPair(pair);
  ASSERT_TRUE(ran.result) << ran.result.error().message();
  const std::vector<std::string> args = fake_.Args();
  ASSERT_EQ(args.size(), 6u);
  // The remote shell and the flags are the same as in a plain run; the link option comes in before
  // the paths.
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3),
            std::vector<std::string>(plain.begin(), plain.begin() + 3));
  EXPECT_EQ(args[3], "--link-dest=" + root_ + "/2026-01-01T000000Z");
  EXPECT_EQ(args[4], src_ + "/");
  // The random part is the time in the name, so just both ends are checked: the root in front and
  // ".partial/" behind.
  EXPECT_THAT(args[5], AllOf(::testing::StartsWith(root_ + "/"), ::testing::EndsWith(".partial/")));
}

}  // namespace
}  // namespace tidewell::syncengine
