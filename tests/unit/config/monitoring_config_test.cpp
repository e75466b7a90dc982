// The configuration of monitoring: the dead-man's switch of the notify
// section and the metrics section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "config_file_test.h"

namespace tidewell::config {
namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class MonitoringConfigTest : public testing::ConfigFileTest {};

TEST_F(MonitoringConfigTest, BothAreOffUnlessSet) {
  auto cfg = Load("", "/d", "");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Notify.StaleAfterHours, 0);
  EXPECT_EQ(cfg->Metrics.Textfile, "");
}

TEST_F(MonitoringConfigTest, FileSetsBoth) {
  // The key `other` is unknown and must be passed over without an error.
  auto cfg = LoadText(
      "notify:\n  stale_after_hours: 26\nmetrics:\n  textfile: "
      "/var/lib/node_exporter/textfile_collector/tidewell.prom\n  other: 1\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Notify.StaleAfterHours, 26);
  EXPECT_EQ(cfg->Metrics.Textfile, "/var/lib/node_exporter/textfile_collector/tidewell.prom");
}

TEST_F(MonitoringConfigTest, BadValuesNameTheirKey) {
  // Positions count from 1 and point at the value, not the key: "  stale_after_hours: " takes 21
  // characters, so the value starts at column 22. ExpectRefused compares whole messages and
  // returns at the first file that loads after all, so the cases after that one are not run.
  ExpectRefused({
      {"negative hours", "notify:\n  stale_after_hours: -1\n",
       "parsing config: line 2, column 22: notify.stale_after_hours: must not be negative"},
      {"hours as word", "notify:\n  stale_after_hours: daily\n",
       "parsing config: line 2, column 22: notify.stale_after_hours: \"daily\" is not an "
       "integer"},
      {"textfile as list", "metrics:\n  textfile: [a]\n",
       "parsing config: line 2, column 13: metrics.textfile: expected a text value"},
      {"section as list", "metrics: [1]\n",
       "parsing config: line 1, column 10: metrics: expected a mapping"},
  });
}

}  // namespace
}  // namespace tidewell::config
