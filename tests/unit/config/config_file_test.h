// The fixture of the configuration tests that load a file: the YAML text is
// written to a scratch folder and loaded with every configuration variable
// unset.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clean_env.h"
#include "config/config.h"
#include "support/scratch_dir.h"

namespace tidewell::config::testing {

class ConfigFileTest : public ::testing::Test {
 protected:
  // Loads `yaml` as the configuration file, with /d as the data folder.
  Result<Config> LoadText(const std::string& yaml) {
    return Load(dir_.Write("c.yaml", yaml), "/d", "");
  }

  // A file the loader refuses, with the whole message it gives.
  struct RefusedFile {
    std::string name, yaml, want;
  };
  // Loads each of `cases` and expects it refused with its message.
  void ExpectRefused(const std::vector<RefusedFile>& cases) {
    for (const RefusedFile& c : cases) {
      SCOPED_TRACE(c.name);
      auto cfg = LoadText(c.yaml);
      ASSERT_FALSE(cfg);
      EXPECT_EQ(cfg.error().message(), c.want);
    }
  }

  tidewell::testing::ScratchDir dir_{"tw-config-"};
  CleanEnv env_;
};

}  // namespace tidewell::config::testing
