/*
 * Pins the job vocabulary: which status words count as unfinished or final, and that a new job row
 * in the database carries the same words as the constants.
 */
#include "models/job_vocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_fixture.h"

namespace tidewell::models {
namespace {

// Unknown, empty and differently capitalised words are neither, so "not final" does not imply
// "unfinished". Matching is case-sensitive, as "Running" shows.
TEST(JobVocabularyTest, EveryStatusIsEitherUnfinishedOrFinal) {
  struct Case {
    std::string_view status;
    bool unfinished, final;
  };
  const std::vector<Case> cases = {
      {kStatusQueued, true, false},  {kStatusWakingUp, true, false},
      {kStatusRunning, true, false}, {kStatusSuccess, false, true},
      {kStatusFailed, false, true},  {kStatusCancelled, false, true},
      {"finished", false, false},    {"", false, false},
      {"Running", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status));
    EXPECT_EQ(IsUnfinishedStatus(c.status), c.unfinished);
    EXPECT_EQ(IsFinalStatus(c.status), c.final);
  }
}

// The words are the ones the schema and other tools write.
class JobVocabularySchemaTest : public testing::DbTest {};

// Reads both columns as raw text, so no repository code can translate the words in between.
TEST_F(JobVocabularySchemaTest, MatchesTheSchemasDefaults) {
  const int64_t job = AddJob(AddPair());
  EXPECT_EQ(QueryText("SELECT status FROM jobs WHERE id = " + std::to_string(job)), kStatusQueued);
  EXPECT_EQ(QueryText("SELECT trigger_type FROM jobs WHERE id = " + std::to_string(job)),
            kTriggerManual);
}

}  // namespace
}  // namespace tidewell::models
