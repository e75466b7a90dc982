// The safety section of the configuration file: the deletion guard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clean_env.h"
#include "config/config.h"
#include "support/scratch_dir.h"

namespace tidewell::config {
namespace {

using tidewell::testing::ScratchDir;

class SafetyConfigTest : public ::testing::Test {
 protected:
  Result<Config> LoadText(const std::string& yaml) {
    return Load(dir_.Write("c.yaml", yaml), "/d", "");
  }

  ScratchDir dir_{"tw-config-safety-"};
  testing::CleanEnv env_;
};

TEST_F(SafetyConfigTest, FilesWithoutTheSectionAreGuarded) {
  for (const std::string yaml : {"", "addr: ':1'\n", "safety:\n"}) {
    auto cfg = LoadText(yaml);
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_TRUE(cfg->Safety.Guard);
    EXPECT_TRUE(cfg->Safety.RefuseEmptySource);
    EXPECT_EQ(cfg->Safety.MaxDeletePercent, 50);
    EXPECT_EQ(cfg->Safety.MinDeleteFiles, 10);
    EXPECT_EQ(cfg->Safety.SourceMarker, "");
  }
}

TEST_F(SafetyConfigTest, FileSetsEveryKey) {
  auto cfg = LoadText(
      "safety:\n  guard: false\n  refuse_empty_source: no\n  max_delete_percent: 25\n"
      "  min_delete_files: 0\n  source_marker: .tidewell-source\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_FALSE(cfg->Safety.Guard);
  EXPECT_FALSE(cfg->Safety.RefuseEmptySource);
  EXPECT_EQ(cfg->Safety.MaxDeletePercent, 25);
  EXPECT_EQ(cfg->Safety.MinDeleteFiles, 0);
  EXPECT_EQ(cfg->Safety.SourceMarker, ".tidewell-source");

  cfg = LoadText("safety:\n  max_delete_percent: off\n  max_delete_percent:\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_FALSE(cfg->Safety.MaxDeletePercent.has_value());
}

TEST_F(SafetyConfigTest, BadValuesNameTheirKey) {
  struct Case {
    std::string name, yaml, want;
  };
  const std::vector<Case> cases = {
      {"guard as a word", "safety:\n  guard: maybe\n",
       "parsing config: line 2, column 10: safety.guard: \"maybe\" is not true or false"},
      {"guard quoted", "safety:\n  guard: 'true'\n",
       "parsing config: line 2, column 10: safety.guard: \"true\" is not true or false"},
      {"empty source as a list", "safety:\n  refuse_empty_source: [1]\n",
       "parsing config: line 2, column 24: safety.refuse_empty_source: this value is not true or "
       "false"},
      {"percent over 100", "safety:\n  max_delete_percent: 101\n",
       "parsing config: line 2, column 23: safety.max_delete_percent: must be 0 to 100, or off"},
      {"percent below 0", "safety:\n  max_delete_percent: -1\n",
       "parsing config: line 2, column 23: safety.max_delete_percent: must be 0 to 100, or off"},
      {"percent as a word", "safety:\n  max_delete_percent: half\n",
       "parsing config: line 2, column 23: safety.max_delete_percent: \"half\" is not an integer"},
      {"min files below 0", "safety:\n  min_delete_files: -3\n",
       "parsing config: line 2, column 21: safety.min_delete_files: must be 0 or more"},
      {"marker with a slash", "safety:\n  source_marker: a/b\n",
       "parsing config: line 2, column 18: safety.source_marker: \"a/b\" is not a plain file name "
       "(letters, digits, \".\", \"_\", \"-\"; not beginning with \"-\")"},
      {"marker ..", "safety:\n  source_marker: ..\n",
       "parsing config: line 2, column 18: safety.source_marker: \"..\" is not a plain file name "
       "(letters, digits, \".\", \"_\", \"-\"; not beginning with \"-\")"},
      {"section as a list", "safety: [1]\n",
       "parsing config: line 1, column 9: safety: expected a mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = LoadText(c.yaml);
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().message(), c.want);
  }
}

TEST(IsMarkerNameTest, PlainNamesOnly) {
  for (const char* good : {".tidewell-source", "MARKER", "a_b.c-d", "..."}) {
    EXPECT_TRUE(IsMarkerName(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "-x", "a/b", "a b", "*", "a\\b", "$(x)", "é"}) {
    EXPECT_FALSE(IsMarkerName(bad)) << bad;
  }
  EXPECT_TRUE(IsMarkerName(std::string(255, 'm')));
  EXPECT_FALSE(IsMarkerName(std::string(256, 'm')));
}

}  // namespace
}  // namespace tidewell::config
