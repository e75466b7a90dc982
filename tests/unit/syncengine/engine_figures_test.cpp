// The transfer figures the engine stores for a job from its run's output.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "models/job_stats.h"
#include "syncengine/engine.h"
#include "syncengine/job_observer.h"
#include "unit/syncengine/engine_fixture.h"

namespace tidewell::syncengine::testing {
namespace {

// What the observer finds stored when it hears of the end.
class FiguresAtEnd : public JobObserver {
 public:
  explicit FiguresAtEnd(db::DB& db) : db_(db) {}
  void JobEnded(const JobEnd& end) override {
    // Reads the database inside the callback, so a row counts only if it was stored before the end
    // was reported. A failed query and a missing row both leave seen false.
    auto stats = models::JobStatsRepository(db_).Get(end.job.ID);
    seen = stats && stats->has_value();
  }
  bool seen = false;

 private:
  db::DB& db_;
};

class EngineFiguresTest : public EngineTest {
 protected:
  // A failed query fails the test, while a job without figures just gives nullopt, so callers
  // assert on the result before they read it.
  std::optional<models::JobStats> Stored(int64_t job) {
    auto got = models::JobStatsRepository(db()).Get(job);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : std::nullopt;
  }
};

TEST_F(EngineFiguresTest, ProgressWrittenInPiecesGivesTheFiguresBeforeTheEndIsTold) {
  FiguresAtEnd observer(db());
  engine().SetObserver(&observer);
  // Each `out` is one write; the pauses make the reads end inside records.
  fake_.SetScenario(
      "out 'sending incremental file list\\nf1\\n'; sleep 0.05\n"
      "out '\\r         15,000 100%    0.00kB/s    0:00:00 (xfr#1, to-c'; sleep 0.05\n"
      "out 'hk=1/3)\\nf2\\n\\r        200,0'; sleep 0.05\n"
      "out '00 100%  190.73MB/s    0:00:00 (xfr#2, to-chk=0/3)\\n'\n");
  const int64_t pair = LocalPair();
  const int64_t job = NewJob(pair);
  ASSERT_TRUE(engine().Run({}, job, pair));
  // The observer is a local of this test and the engine belongs to the fixture, so it is unhooked
  // before it goes out of scope.
  engine().SetObserver(nullptr);
  EXPECT_TRUE(observer.seen);

  auto stats = Stored(job);
  ASSERT_TRUE(stats);
  // The sum of both files' sizes, 15,000 + 200,000. The second number arrives split as "200,0" and
  // "00", so reading each write by itself would get it wrong.
  EXPECT_EQ(stats->BytesSent, 215000);
  EXPECT_EQ(stats->FilesTransferred, 2);
  // The total comes from the 3 in to-chk=0/3, and the transferred count above from xfr#2.
  EXPECT_EQ(stats->FilesTotal, 3);
  EXPECT_FALSE(stats->BytesReceived);
  EXPECT_FALSE(stats->FilesDeleted);
}

TEST_F(EngineFiguresTest, FailedRunKeepsWhatItPrintedAndStandardErrorIsNotRead) {
  fake_.SetScenario(
      "err 'Total bytes sent: 99\\n'\n"
      "out 'Number of files: 0\\nNumber of deleted files: 0\\n"
      "Number of regular files transferred: 0\\nTotal bytes sent: 19\\n"
      "Total bytes received: 12\\n\\nsent 19 bytes  received 12 bytes  62.00 bytes/sec\\n"
      "total size is 0  speedup is 0.00\\n'\nexit 23\n");
  const int64_t pair = LocalPair();
  const int64_t job = NewJob(pair);
  // Exit status 23 makes the run fail, yet its figures must still be stored.
  ASSERT_FALSE(engine().Run({}, job, pair));
  auto stats = Stored(job);
  ASSERT_TRUE(stats);
  // 19 is the figure from standard output; 99 would mean that the line on standard error was read.
  EXPECT_EQ(stats->BytesSent, 19);
  EXPECT_EQ(stats->BytesReceived, 12);
  EXPECT_EQ(stats->TotalSize, 0);
  EXPECT_EQ(stats->FilesTotal, 0);
  EXPECT_EQ(stats->FilesTransferred, 0);
  EXPECT_EQ(stats->FilesDeleted, 0);
}

}  // namespace
}  // namespace tidewell::syncengine::testing
