/*
 * Checks the text made from a snapshot in two ways: the escaping of a label value against a table
 * of exact strings, and the whole rendering by parsing it back and looking samples up by name and
 * labels. No database or file takes part. ParseExposition records failures of its own, so a
 * malformed line or a sample without a TYPE before it fails these tests even where no expectation
 * names it.
 */
#include "metrics/textfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/db_time.h"
#include "unit/metrics/exposition_parser.h"

namespace tidewell::metrics {
namespace {

using testing::ParseExposition;
using tidewell::testing::At;

TEST(EscapeLabelValueTest, Table) {
  struct Case {
    std::string in, want;
  };
  // Bytes that are not valid UTF-8 become U+FFFD one by one: the cut sequence e6 96 gives two
  // marks, the surrogate ed a0 80 three. Valid multi-byte text and tabs pass unchanged.
  const std::vector<Case> cases = {
      {"docs", "docs"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\backup", "C:\\\\backup"},
      {"two\nlines", "two\\nlines"},
      {"tab\tstays", "tab\tstays"},
      {"caf\u00e9 \u6587\u66f8 \U0001F4BE", "caf\u00e9 \u6587\u66f8 \U0001F4BE"},
      {std::string("bad \xff byte"), "bad \uFFFD byte"},
      {std::string("cut \xe6\x96"), "cut \uFFFD\uFFFD"},
      {std::string("overlong \xc0\xaf"), "overlong \uFFFD\uFFFD"},
      {std::string("surrogate \xed\xa0\x80"), "surrogate \uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeLabelValue(c.in), c.want);
  }
}

TEST(RenderTextfileTest, EveryMetricReadsBackWithItsLabels) {
  Snapshot s;
  PairMetrics docs;
  // A quote, a backslash and a line feed in one name, so the lookups below succeed only if
  // escaping and unescaping cancel out.
  docs.Name = "docs \"main\"\\\nnight";
  docs.LastSuccess = At("2027-01-02 03:04:05");
  docs.LastStatus = "failed";
  docs.LastDurationSeconds = 90;
  docs.LastBytesSent = 15488;
  docs.Stale = true;
  PairMetrics fresh;
  // Only the name is set. The counts below show that such a pair adds no samples for its last run,
  // while stale is still given as 0.
  fresh.Name = "fresh";
  s.Pairs = {docs, fresh};
  s.JobsByStatus = {{"success", 12}, {"failed", 3}, {"cancelled", 0}};

  const auto e = ParseExposition(RenderTextfile(s));
  const std::string docsName = docs.Name;
  EXPECT_EQ(e.Value("tidewell_sync_pair_last_success_timestamp_seconds", {{"pair", docsName}}),
            1798859045);
  EXPECT_EQ(e.Count("tidewell_sync_pair_last_success_timestamp_seconds"), 1u);
  EXPECT_EQ(
      e.Value("tidewell_sync_pair_last_run_status", {{"pair", docsName}, {"status", "failed"}}), 1);
  EXPECT_EQ(
      e.Value("tidewell_sync_pair_last_run_status", {{"pair", docsName}, {"status", "success"}}),
      0);
  EXPECT_EQ(
      e.Value("tidewell_sync_pair_last_run_status", {{"pair", docsName}, {"status", "cancelled"}}),
      0);
  // The status is spread over three samples, 1 for the one that holds and 0 for the others;
  // `fresh` adds none.
  EXPECT_EQ(e.Count("tidewell_sync_pair_last_run_status"), 3u);
  EXPECT_EQ(e.Value("tidewell_sync_pair_last_duration_seconds", {{"pair", docsName}}), 90);
  EXPECT_EQ(e.Value("tidewell_sync_pair_last_bytes_sent", {{"pair", docsName}}), 15488);
  EXPECT_EQ(e.Count("tidewell_sync_pair_last_bytes_sent"), 1u);
  EXPECT_EQ(e.Value("tidewell_jobs_total", {{"status", "success"}}), 12);
  EXPECT_EQ(e.Value("tidewell_jobs_total", {{"status", "failed"}}), 3);
  EXPECT_EQ(e.Value("tidewell_jobs_total", {{"status", "cancelled"}}), 0);
  EXPECT_EQ(e.Value("tidewell_sync_pair_stale", {{"pair", docsName}}), 1);
  EXPECT_EQ(e.Value("tidewell_sync_pair_stale", {{"pair", "fresh"}}), 0);

  EXPECT_EQ(e.types.at("tidewell_jobs_total"), "counter");
  for (const char* gauge :
       {"tidewell_sync_pair_last_success_timestamp_seconds", "tidewell_sync_pair_last_run_status",
        "tidewell_sync_pair_last_duration_seconds", "tidewell_sync_pair_last_bytes_sent",
        "tidewell_sync_pair_stale"}) {
    EXPECT_EQ(e.types.at(gauge), "gauge") << gauge;
    EXPECT_TRUE(e.helps.contains(gauge)) << gauge;
  }
}

TEST(RenderTextfileTest, NoPairsStillGivesTheFamiliesAndCounts) {
  Snapshot s;
  s.JobsByStatus = {{"success", 0}, {"failed", 0}, {"cancelled", 0}};
  const auto e = ParseExposition(RenderTextfile(s));
  // The three samples are the job counts. The six types are the five gauges and the counter,
  // declared even when a gauge has no sample.
  EXPECT_EQ(e.samples.size(), 3u);
  EXPECT_EQ(e.types.size(), 6u);
}

}  // namespace
}  // namespace tidewell::metrics
