// The deletion guard in the run: real rsync between local folders for the
// rules, a fake one for how the preview is started and when it fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/time.h"
#include "models/job_log.h"
#include "models/pair_settings.h"
#include "syncengine/engine.h"
#include "unit/syncengine/engine_fixture.h"

namespace tidewell::syncengine::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using tidewell::testing::OkValue;
using tidewell::testing::WriteFile;

// Runs sync jobs through the engine to check that a run able to delete is previewed by a dry run
// first, and is refused when the preview shows too much loss or gives no figures. Tests lay out
// folders with Trees, store a pair with MirrorPair and run it with RunPair, which hands back the
// stored job, its log and the engine's result. RealRsyncGuardTest looks at what is left in the
// destination; tests on the plain fixture script a fake rsync and read its recorded starts.
// UseSafety has to come before the run it should affect, because it replaces the engine.
constexpr int kFiles = 20;

// Subfolders count as entries too, the folder itself does not, so the flat folders made by Trees
// give the number of files. A missing folder throws.
size_t Entries(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

class EngineGuardTest : public EngineTest {
 protected:
  // A new engine over the same database with `safety` in force.
  void UseSafety(const config::SafetyConfig& safety) {
    // Ends the old engine before its replacement is built; assigning alone would construct the
    // second one while the first was still alive on the same database.
    engine_.reset();
    cfg_.Safety = safety;
    engine_ = std::make_unique<Engine>(*db_, cfg_);
  }

  std::string Src() const { return data_ / "src"; }
  std::string Dst() const { return data_ / "dst"; }

  // `kFiles` files in both folders, as after an earlier mirror; then the
  // first `removed` of them gone from the source.
  void Trees(int removed) {
    // Both folders are made even when no file follows, so Trees(kFiles) leaves an empty source and
    // not a missing one.
    std::filesystem::create_directories(Src());
    std::filesystem::create_directories(Dst());
    for (int i = 0; i < kFiles; ++i) {
      // Starting at 100 keeps the names at equal length, f100 to f119, so a search of the log for
      // one name cannot match the start of another.
      const std::string name = "/f" + std::to_string(100 + i);
      WriteFile(Dst() + name, "x");
      // With removed = 12, f100 to f111 are skipped and the source holds the 8 files f112 to f119.
      if (i >= removed) WriteFile(Src() + name, "x");
    }
  }

  // Each call stores another pair, so a test that needs settings or an allowance to carry over
  // keeps the id and passes it to RunPair again.
  int64_t MirrorPair(const std::string& flags = "-a") {
    models::SyncPair p;
    p.Name = "docs";
    // The trailing slash makes rsync copy the contents of the folder; without it the files would
    // land in a "src" folder inside the destination.
    p.SourcePath = Src() + "/";
    p.DestPath = Dst();
    p.Direction = "mirror";
    p.RsyncFlags = flags;
    return AddPair(p);
  }

  struct Ran {
    models::Job job;
    std::string log;
    Result<void> result;
  };
  Ran RunPair(int64_t pair) {
    const int64_t job = NewJob(pair);
    // Run has to return before the job and log are read, hence the local; the return then collects
    // the final state.
    Result<void> result = engine().Run({}, job, pair);
    return {GetJob(job), ReadFile(LogPath(job)), std::move(result)};
  }

  // The starts of the fake rsync, one line of arguments each.
  std::vector<std::string> FakeStarts() const {
    std::vector<std::string> starts;
    const std::string text = ReadFile(fake_.File("starts"));
    size_t at = 0;
    // Relies on the newline that echo writes after each start: for "a\nb\n" the cuts fall at 1 and
    // 3, and the loop ends at 4.
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      starts.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return starts;
  }
  // A scenario that records each start and then runs `body`.
  void FakeScenario(const std::string& body) const {
    // The record is appended before the body runs, so a start still counts when the body fails or
    // blocks. Appending also means that a test with several cases must remove the file between
    // them. Joining with $* loses the borders between arguments; exact checks use fake_.Args()
    // instead.
    fake_.SetScenario("echo \"LC_ALL=${LC_ALL-} $*\" >> '" + fake_.File("starts") + "'\n" + body);
  }
};

class RealRsyncGuardTest : public EngineGuardTest {
 protected:
  // As a member of the derived class it is built after the base fixture's members, so its search
  // path is the one in force when a test starts rsync.
  tidewell::testing::PathPrefix realRsync_{"/usr/local/bin:/usr/bin:/bin", /*keepRest=*/false};
};

// A refusal needs both limits: 12 of 20 is 60 %, above 50 %, and 12 reaches the minimum of 10. The
// 8 of the second case stay below both.
TEST_F(RealRsyncGuardTest, ThresholdsWithTheDefaults) {
  struct Case {
    std::string name;
    int removed;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"60 % of the files removed", 12, true},
      {"40 % removed", 8, false},
      {"nothing removed", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Trees adds files and removes none, so without this a case would inherit source files from
    // the one before and its deletion count would be off.
    std::filesystem::remove_all(Src());
    std::filesystem::remove_all(Dst());
    Trees(c.removed);
    Ran ran = RunPair(MirrorPair());
    if (c.refused) {
      EXPECT_FALSE(ran.result);
      EXPECT_EQ(ran.job.Status, "failed");
      EXPECT_EQ(ran.job.ErrorCode, "deletion_refused");
      EXPECT_EQ(ran.job.ErrorMessage,
                "refusing to mirror: it would delete 12 of 20 entries (60 %) in " + Dst() +
                    ", more than the limit of 50 % (and at least 10 entries)");
      EXPECT_EQ(Entries(Dst()), size_t{kFiles}) << "nothing deleted";
    } else {
      EXPECT_TRUE(ran.result) << ran.result.error().message();
      EXPECT_EQ(ran.job.Status, "success");
      EXPECT_EQ(Entries(Dst()), size_t(kFiles - c.removed));
    }
    // The summary is logged whether the run is refused or not. For 12 removed files it reads 8 in
    // the source, 20 in the destination, 12 to delete.
    EXPECT_THAT(ran.log, HasSubstr("preview: " + std::to_string(kFiles - c.removed) +
                                   " entries in the source, 20 in the destination, 0 to "
                                   "create, " +
                                   std::to_string(c.removed) + " to delete, 0 to change\n"));
  }
}

TEST_F(RealRsyncGuardTest, EmptySourceIsRefusedWithNothingDeleted) {
  Trees(kFiles);
  // Guards the premise: a single leftover file would make this a test of the percentage instead.
  ASSERT_EQ(Entries(Src()), 0u);
  Ran ran = RunPair(MirrorPair());
  EXPECT_EQ(ran.job.Status, "failed");
  EXPECT_EQ(ran.job.ErrorCode, "deletion_refused");
  // Twenty of 20 also breaks the percentage limit, yet the message gives the empty source as the
  // reason.
  EXPECT_EQ(ran.job.ErrorMessage,
            "refusing to mirror: it would delete 20 of 20 entries (100 %) in " + Dst() +
                ", and the source holds no files");
  ASSERT_FALSE(ran.result);
  EXPECT_EQ(ran.result.error().message(), ran.job.ErrorMessage);
  EXPECT_EQ(Entries(Dst()), size_t{kFiles});
  // The log says why: the summary, every entry it would delete, the reason.
  EXPECT_THAT(ran.log, HasSubstr("preview: 0 entries in the source, 20 in the destination"));
  // The first and last names stand for the whole list; the row count below covers those between.
  EXPECT_THAT(ran.log, HasSubstr("would delete: f100\n"));
  EXPECT_THAT(ran.log, HasSubstr("would delete: f119\n"));
  EXPECT_THAT(ran.log, HasSubstr(*ran.job.ErrorMessage));
  // 20 "would delete" lines plus the summary and the reason make 22, so a further line in the log
  // fails the test.
  EXPECT_EQ(OkValue(models::JobLogRepository(db()).CountByJobID(ran.job.ID)), kFiles + 2);
}

// The source keeps f0 alone, so 9 of 10 entries go. That is 90 %, far over the limit, but 9 is
// below the minimum of 10 and the run passes.
TEST_F(RealRsyncGuardTest, FewerThanMinDeleteFilesMayGo) {
  std::filesystem::create_directories(Src());
  std::filesystem::create_directories(Dst());
  for (int i = 0; i < 10; ++i) WriteFile(Dst() + "/f" + std::to_string(i), "x");
  WriteFile(Src() + "/f0", "x");
  Ran ran = RunPair(MirrorPair());
  EXPECT_EQ(ran.job.Status, "success") << ran.job.ErrorMessage.value_or("");
  EXPECT_EQ(Entries(Dst()), 1u);
}

// The marker is required whatever the figures say: here nothing would be deleted and the run is
// refused all the same.
TEST_F(RealRsyncGuardTest, MissingMarkerIsRefused) {
  config::SafetyConfig safety;
  safety.SourceMarker = ".tidewell-source";
  UseSafety(safety);
  Trees(0);
  const int64_t pair = MirrorPair();
  Ran missing = RunPair(pair);
  EXPECT_EQ(missing.job.ErrorCode, "deletion_refused");
  EXPECT_EQ(missing.job.ErrorMessage,
            "refusing to mirror: it would delete 0 of 20 entries (0 %) in " + Dst() +
                ", and the marker file .tidewell-source is missing from the root of the source");

  WriteFile(Src() + "/.tidewell-source", "");
  Ran present = RunPair(pair);
  EXPECT_EQ(present.job.Status, "success") << present.job.ErrorMessage.value_or("");
  // The marker is an ordinary source file to rsync and is mirrored with the rest.
  EXPECT_TRUE(std::filesystem::exists(Dst() + "/.tidewell-source"));
}

TEST_F(RealRsyncGuardTest, AllowDeletesLetsExactlyOneRunThrough) {
  Trees(12);
  const int64_t pair = MirrorPair();
  const models::PairSettingsRepository settings(db());
  ASSERT_TRUE(settings.SetAllowDeletesUntil(pair, Now() + std::chrono::hours(24)));
  Ran allowed = RunPair(pair);
  EXPECT_EQ(allowed.job.Status, "success") << allowed.job.ErrorMessage.value_or("");
  // The allowance is noted in the summary line, so the log shows why 12 deletions of 20 passed.
  EXPECT_THAT(allowed.log, HasSubstr("12 to delete, 0 to change (deletions allowed once"));
  EXPECT_EQ(Entries(Dst()), 8u);

  // The same loss once more: the allowance is used up.
  for (int i = 0; i < 12; ++i) WriteFile(Src() + "/g" + std::to_string(i), "x");
  // This run deletes nothing and needs no allowance. It brings the destination from 8 back to 20
  // entries, so removing the same 12 files again gives 60 %.
  ASSERT_TRUE(RunPair(pair).result);
  for (int i = 0; i < 12; ++i) std::filesystem::remove(Src() + "/g" + std::to_string(i));
  Ran again = RunPair(pair);
  EXPECT_EQ(again.job.ErrorCode, "deletion_refused");
  EXPECT_EQ(Entries(Dst()), 20u);

  // An allowance that has run out lets nothing through, and is cleared.
  ASSERT_TRUE(settings.SetAllowDeletesUntil(pair, Now() - std::chrono::seconds(1)));
  // The refused run before left source and destination as they were, so the same 12 deletions are
  // judged again, now with an allowance one second in the past.
  EXPECT_EQ(RunPair(pair).job.ErrorCode, "deletion_refused");
  EXPECT_FALSE(OkValue(settings.Get(pair)).AllowDeletesUntil.has_value());
}

// The loss is 12 of 20 throughout, and each half lets a pair value decide against the configured
// one: first the percentage, then the minimum count.
TEST_F(RealRsyncGuardTest, PairValuesOverrideTheConfiguration) {
  config::SafetyConfig safety;
  safety.MaxDeletePercent = 70;
  UseSafety(safety);
  Trees(12);
  const int64_t pair = MirrorPair();
  const models::PairSettingsRepository settings(db());
  // The configured 70 % would let 60 % pass, so a refusal can come from the pair's 50 % alone.
  ASSERT_TRUE(settings.SetGuard(pair, {.MaxDeletePercent = 50,
                                       .MinDeleteFiles = std::nullopt,
                                       .SourceMarker = std::nullopt,
                                       .RefuseEmptySource = std::nullopt}));
  EXPECT_EQ(RunPair(pair).job.ErrorCode, "deletion_refused") << "the pair's 50 % beats 70 %";

  ASSERT_TRUE(settings.SetGuard(pair, {.MaxDeletePercent = std::nullopt,
                                       .MinDeleteFiles = 13,
                                       .SourceMarker = std::nullopt,
                                       .RefuseEmptySource = std::nullopt}));
  // At 50 % the loss is over the limit again, which leaves the pair's minimum of 13 as the one
  // thing that lets 12 deletions through. UseSafety must follow, since the engine's configuration
  // holds a copy of these values.
  safety.MaxDeletePercent = 50;
  UseSafety(safety);
  Ran ran = RunPair(pair);
  EXPECT_EQ(ran.job.Status, "success") << "12 deletions are fewer than the pair's 13";
  EXPECT_EQ(Entries(Dst()), 8u);
}

// An empty source against 20 files is the case refused by default; with the guard off everything
// goes and no preview is logged.
TEST_F(RealRsyncGuardTest, GuardOffRestoresThePlainRun) {
  config::SafetyConfig safety;
  safety.Guard = false;
  UseSafety(safety);
  Trees(kFiles);
  Ran ran = RunPair(MirrorPair());
  EXPECT_EQ(ran.job.Status, "success");
  EXPECT_EQ(Entries(Dst()), 0u);
  EXPECT_THAT(ran.log, Not(HasSubstr("preview")));
}

TEST_F(RealRsyncGuardTest, DeletingFlagsOnAPushAreGuarded) {
  Trees(kFiles);
  models::SyncPair p;
  p.Name = "push with delete";
  p.SourcePath = Src() + "/";
  p.DestPath = Dst();
  // The deletion comes from the pair's own flags here, not from the mirror direction, and the
  // message says "sync" in place of "mirror".
  p.RsyncFlags = "-a --delete-after";
  Ran ran = RunPair(AddPair(p));
  EXPECT_EQ(ran.job.ErrorMessage, "refusing to sync: it would delete 20 of 20 entries (100 %) in " +
                                      Dst() + ", and the source holds no files");
  EXPECT_EQ(Entries(Dst()), size_t{kFiles});
}

// The spaces around $* let the pattern match --dry-run as a whole word at any position. The
// figures are printed for the preview alone. Of the 3 files one is the root folder itself, so the
// engine reports 2 entries.
constexpr const char* kStatsOnDryRun =
    "case \" $* \" in *' --dry-run '*) out 'Number of files: 3 (reg: 2, dir: 1)\\n"
    "Number of created files: 0\\nNumber of deleted files: 0\\n' ;; esac\n";

TEST_F(EngineGuardTest, PreviewIsAStartOfItsOwnAndTheRealCommandLineIsUnchanged) {
  FakeScenario(kStatsOnDryRun);
  const int64_t pair = MirrorPair("-aP");
  Ran ran = RunPair(pair);
  ASSERT_TRUE(ran.result) << ran.result.error().message();
  const std::vector<std::string> starts = FakeStarts();
  ASSERT_EQ(starts.size(), 2u);
  // The C locale keeps rsync's messages in the form the preview is read in, whatever the language
  // of the server.
  EXPECT_THAT(starts[0], HasSubstr("LC_ALL=C -e ssh -i "));
  EXPECT_THAT(starts[0], HasSubstr(" -aP --dry-run --itemize-changes --stats --no-human-readable "
                                   "--delete " +
                                   Src() + "/ " + Dst()));
  // The real run: the arguments a plain run has always had.
  const std::vector<std::string> args = fake_.Args();
  // The six are -e, its remote shell command, the pair's flags, --delete and the two paths. The
  // shell command is skipped in the comparison below.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "-e");
  EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end()),
            (std::vector<std::string>{"-aP", "--delete", Src() + "/", Dst()}));
  EXPECT_THAT(ran.log, HasSubstr("preview: 2 entries in the source, 2 in the destination, 0 to "
                                 "create, 0 to delete, 0 to change\n"));
}

TEST_F(EngineGuardTest, MachineIsWokenOnceAndThePreviewDialsItsPort) {
  // The port listens from the start, so a check whether the machine is up can connect at once.
  LoopbackPort sshPort(/*listening=*/true);
  models::Machine m;
  m.Name = "nas";
  m.Host = "127.0.0.1";
  m.Port = sshPort.port();
  m.SSHUser = "tw";
  m.WoLEnabled = true;
  m.MACAddress = "AA-bb-CC-dd-EE-01";
  m.BroadcastAddr = "127.0.0.1";
  m.WakeTimeoutSeconds = 5;
  m.WakeCheckIntervalSeconds = 1;
  models::SyncPair p;
  p.Name = "to the nas";
  p.SourcePath = Src() + "/";
  p.DestMachineID = AddMachine(m);
  p.DestPath = "/backup";
  p.Direction = "mirror";
  p.RsyncFlags = "-a";
  FakeScenario(kStatsOnDryRun);
  Ran ran = RunPair(AddPair(p));
  ASSERT_TRUE(ran.result) << ran.result.error().message();
  // One packet for two rsync starts: the preview and the real run share a single wake-up.
  EXPECT_EQ(logs_.WithMsg("WoL magic packet sent").size(), 1u);
  const std::vector<std::string> starts = FakeStarts();
  ASSERT_EQ(starts.size(), 2u);
  // The spaces at both ends stop a port such as 2200 from matching inside 22001.
  const std::string port = " -p " + std::to_string(sshPort.port()) + " ";
  EXPECT_THAT(starts[0], HasSubstr(port));
  EXPECT_THAT(starts[0], HasSubstr(" tw@127.0.0.1:/backup"));
  EXPECT_THAT(starts[1], HasSubstr(port));
}

// Output blocks are not lines: a count cut by a block boundary is read whole.
TEST_F(EngineGuardTest, PreviewReadsLinesAcrossOutputBlocks) {
  // The pauses push the output out in pieces, cutting a "*deleting" line and the number 12. Taken
  // block by block, the count would be 1. The figures come from the statistics, not from counting
  // the two "*deleting" lines: 21 less the root is 20, and 12 deletions make 32 in the
  // destination. 12 of 32 is under 50 %, so the run goes on.
  FakeScenario(
      "case \" $* \" in *' --dry-run '*)\n"
      "  out '*deleting   gone 1\\n*dele'; sleep 0.2\n"
      "  out 'ting   gone 2\\nNumber of files: 21 (reg: 20, dir: 1)\\nNumber of created files: "
      "0\\nNumber of deleted files: 1'; sleep 0.2\n"
      "  out '2\\n' ;;\n"
      "esac\n");
  Ran ran = RunPair(MirrorPair());
  ASSERT_TRUE(ran.result) << ran.result.error().message();
  EXPECT_THAT(ran.log, HasSubstr("preview: 20 entries in the source, 32 in the destination, 0 to "
                                 "create, 12 to delete, 0 to change\n"));
}

TEST_F(EngineGuardTest, PushWithoutDeletingOptionsHasNoPreview) {
  FakeScenario("");
  // Both options contain the word "delete" without asking for a deletion, so a plain text search
  // of the flags would wrongly start a preview.
  Ran ran = RunPair(LocalPair("-aP --max-delete=3 --exclude delete"));
  ASSERT_TRUE(ran.result) << ran.result.error().message();
  EXPECT_EQ(FakeStarts().size(), 1u);
  EXPECT_THAT(fake_.Args(), Not(Contains("--dry-run")));
}

TEST_F(EngineGuardTest, PreviewWithoutFiguresFailsClosed) {
  struct Case {
    std::string name;
    std::string scenario;
    std::string why;
  };
  // The second case has two of the three counts, which is still no basis for a decision. In the
  // third the reason quotes the last line of the error output, not the first.
  const std::vector<Case> cases = {
      {"no statistics", "out 'sending incremental file list\\n'",
       "rsync printed no statistics (counts of files, created and deleted entries)"},
      {"statistics cut short", "out 'Number of files: 3\\nNumber of created files: 0\\n'",
       "rsync printed no statistics (counts of files, created and deleted entries)"},
      {"an error status", "err 'rsync: unknown option\\nrsync error: syntax (code 1)\\n'; exit 1",
       "rsync exited with code 1: rsync error: syntax (code 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts are appended, so the previous case's record must go before the count at the end can
    // mean this case.
    std::filesystem::remove(fake_.File("starts"));
    FakeScenario(c.scenario);
    Ran ran = RunPair(MirrorPair());
    EXPECT_EQ(ran.job.Status, "failed");
    EXPECT_EQ(ran.job.ErrorCode, "deletion_refused");
    EXPECT_EQ(ran.job.ErrorMessage, "refusing to mirror: the preview gave no figures (" + c.why +
                                        "), so nothing was deleted");
    EXPECT_EQ(FakeStarts().size(), 1u) << "the real run never started";
  }
}

TEST_F(EngineGuardTest, StatusesThatKeepTheFiguresLetTheRunGoOn) {
  // rsync uses 23 for a partial transfer and 24 for source files that vanished; the statistics are
  // still printed and can be judged.
  for (int status : {23, 24}) {
    std::filesystem::remove(fake_.File("starts"));
    // Just the dry run exits with the status; the real run falls through and ends with 0.
    FakeScenario(std::string(kStatsOnDryRun) + "case \" $* \" in *' --dry-run '*) exit " +
                 std::to_string(status) + " ;; esac\n");
    Ran ran = RunPair(MirrorPair());
    EXPECT_EQ(ran.job.Status, "success") << status;
    EXPECT_EQ(FakeStarts().size(), 2u);
  }
}

TEST_F(EngineGuardTest, CancelDuringThePreviewEndsTheJobAsAnyCancel) {
  // The body blocks after the start has been recorded, so one recorded start means the preview is
  // under way.
  FakeScenario("out 'previewing\\n'; wait_for never");
  const int64_t pair = MirrorPair();
  const int64_t job = NewJob(pair);
  BackgroundRun run(engine(), job, pair);
  ASSERT_TRUE(Eventually([&] { return FakeStarts().size() == 1; }));
  ASSERT_TRUE(Eventually([&] { return engine().Cancel(job, pair, true); }));
  EXPECT_FALSE(run.Join());
  const models::Job j = GetJob(job);
  EXPECT_EQ(j.Status, "cancelled");
  // The interrupted preview gave no figures either, but the job must carry the user's cancel and
  // not deletion_refused.
  EXPECT_EQ(j.ErrorCode, "cancelled_user");
  EXPECT_EQ(FakeStarts().size(), 1u);
}

}  // namespace
}  // namespace tidewell::syncengine::testing
