/*
 * Checks how the configuration is put together from built-in values, options, a YAML file and
 * environment variables, and what error text a bad source gives. Most tests write a file into a
 * scratch folder, pass it to Load with a data folder option and an address option, and compare the
 * resulting fields. The fixture controls the environment and the working directory, so that a test
 * sees just the sources it sets up. The last groups call the address clean-up and the creation of
 * the data folders directly.
 */
#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "clean_env.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace tidewell::config {
namespace {

using testing::CleanEnv;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using tidewell::testing::FileMode;
using tidewell::testing::ReadFile;
using tidewell::testing::ScratchDir;

// Runs each test from inside its own scratch folder. The order of the members matters: env_ notes
// the old working directory before SetUp changes it, and as it is declared after dir_ it is
// destroyed first, so the process has left the scratch folder by the time dir_ goes.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::current_path(dir_.path());
    // Read back instead of taken from dir_, because a temporary folder may be reached through a
    // symbolic link and the system then reports another spelling. The expected absolute paths are
    // built from this one.
    cwd_ = std::filesystem::current_path().string();
  }

  ScratchDir dir_{"tw-config-"};
  CleanEnv env_;
  std::string cwd_;  // the working directory as the system reports it
};

TEST_F(LoadTest, BuiltInValuesWithNoSources) {
  // The empty arguments mean no file, no data folder option and no address option, so the data
  // folder falls back to the working directory.
  auto cfg = Load("", "", "");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->DataDir, cwd_);
  EXPECT_EQ(cfg->Addr, ":8080");
  EXPECT_EQ(cfg->Auth.JWTExpiryH, 24);
  EXPECT_EQ(cfg->Scheduler.RetentionDays, 30);
  EXPECT_EQ(cfg->Scheduler.Timezone, "UTC");
  EXPECT_TRUE(cfg->HTTP.AllowedHosts.empty()) << "every host is answered";
  EXPECT_EQ(cfg->Auth.AdminUser, "");
  EXPECT_EQ(cfg->Auth.AdminPass, "");
  EXPECT_THAT(cfg->Auth.JWTSecret, MatchesRegex("[0-9a-f]{64}"));

  // The secret is generated anew on each load. The pattern above would also accept a fixed string
  // of 64 hex digits; the comparison of two loads rules that out.
  auto again = Load("", "", "");
  ASSERT_TRUE(again);
  EXPECT_NE(again->Auth.JWTSecret, cfg->Auth.JWTSecret);
}

TEST_F(LoadTest, DerivedPaths) {
  auto cfg = Load("", "/srv/tw", "");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->DBPath(), "/srv/tw/app.db");
  EXPECT_EQ(cfg->LogsDir(), "/srv/tw/logs");
  EXPECT_EQ(cfg->SSHDir(), "/srv/tw/ssh");
}

TEST_F(LoadTest, MissingFileUsesOtherSources) {
  // A file that does not exist counts as no file and the options still apply, whereas a path that
  // exists but cannot be read as a file makes the load fail.
  auto cfg = Load(dir_.path() + "/absent.yaml", "/a", "127.0.0.1:9000");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->DataDir, "/a");
  EXPECT_EQ(cfg->Addr, "127.0.0.1:9000");
}

// Data directory and address: environment over file over option over built-in.
TEST_F(LoadTest, Precedence) {
  // `setEnv` tells a variable that is set to the empty text from one that is not set. The loader
  // treats the two alike and goes on to the next source, but both need a case.
  struct Case {
    std::string name;
    std::string option, file, envValue;
    bool setEnv;
    std::string want;
  };
  const std::vector<Case> dataDirCases = {
      {"option only", "/a", "", "", false, "/a"},
      {"file over option", "/a", "/b", "", false, "/b"},
      {"env over file", "/a", "/b", "/c", true, "/c"},
      {"empty env ignored", "/a", "/b", "", true, "/b"},
      {"env over option", "/a", "", "/c", true, "/c"},
  };
  for (const auto& c : dataDirCases) {
    SCOPED_TRACE("data dir: " + c.name);
    // No text for the file means an empty path, so no file is loaded at all; otherwise the same
    // scratch file is written again for each case.
    std::string file = c.file.empty() ? "" : dir_.Write("c.yaml", "data_dir: " + c.file + "\n");
    // The cases share one fixture, so the variable has to be set or removed every time, or the
    // value of an earlier case would leak into the next.
    if (c.setEnv) {
      env_.Set("TIDEWELL_DATA_DIR", c.envValue);
    } else {
      ::unsetenv("TIDEWELL_DATA_DIR");
    }
    auto cfg = Load(file, c.option, "");
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->DataDir, c.want);
  }
  ::unsetenv("TIDEWELL_DATA_DIR");

  // The same ladder for the address, with `option` now passed as the third argument. In the last
  // case each source is empty, so the value falls through to the built-in ":8080".
  const std::vector<Case> addrCases = {
      {"option only", ":1", "", "", false, ":1"},
      {"file over option", ":1", ":2", "", false, ":2"},
      {"env over file", ":1", ":2", ":3", true, ":3"},
      {"empty env ignored", ":1", ":2", "", true, ":2"},
      {"empty env keeps option", ":1", "", "", true, ":1"},
      {"built-in", "", "", "", true, ":8080"},
  };
  for (const auto& c : addrCases) {
    SCOPED_TRACE("addr: " + c.name);
    std::string file = c.file.empty() ? "" : dir_.Write("c.yaml", "addr: \"" + c.file + "\"\n");
    if (c.setEnv) {
      env_.Set("TIDEWELL_ADDR", c.envValue);
    } else {
      ::unsetenv("TIDEWELL_ADDR");
    }
    auto cfg = Load(file, "/d", c.option);
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->Addr, c.want);
  }
}

TEST_F(LoadTest, DataDirIsMadeAbsoluteAndClean) {
  struct Case {
    std::string given, want;
  };
  // Relative paths are joined to the working directory and then cleaned as text; x need not exist
  // for "./x/../y" to become y. In "/srv/./tw/../data/" the single dot goes, "tw/.." cancels out
  // and the last slash is dropped, which leaves "/srv/data". Going up from the root stays at the
  // root.
  const std::vector<Case> cases = {
      {"data", cwd_ + "/data"},
      {"./x/../y", cwd_ + "/y"},
      {"a//b/", cwd_ + "/a/b"},
      {".", cwd_},
      {"/srv/./tw/../data/", "/srv/data"},
      {"/../..", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto cfg = Load("", c.given, "");
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->DataDir, c.want);
  }
  // A data folder from the environment gets the same treatment as one from the option.
  env_.Set("TIDEWELL_DATA_DIR", "from-env/../e");
  auto cfg = Load("", "", "");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->DataDir, cwd_ + "/e");
}

TEST_F(LoadTest, FileSetsEveryKey) {
  // The unknown key must be passed over without an error, and a retention of 0 must be kept as a
  // value, not taken for a missing one.
  std::string file = dir_.Write("full.yaml", R"(
data_dir: /var/lib/tw
addr: 127.0.0.1:7000
unknown_key: [1, 2]
auth:
  jwt_secret: s3cret
  jwt_expiry_hours: 48
  admin_user: fromfile
  admin_password: fromfile
scheduler:
  retention_days: 0
  timezone: Europe/Berlin
http:
  allowed_hosts: [tidewell.lan, 192.168.1.5]
)");
  // Both options differ from the values in the file, so the checks below also show that the file
  // wins over them.
  auto cfg = Load(file, "/opt", ":1");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->DataDir, "/var/lib/tw");
  EXPECT_EQ(cfg->Addr, "127.0.0.1:7000");
  EXPECT_EQ(cfg->Auth.JWTSecret, "s3cret");
  EXPECT_EQ(cfg->Auth.JWTExpiryH, 48);
  EXPECT_EQ(cfg->Scheduler.RetentionDays, 0);
  EXPECT_EQ(cfg->Scheduler.Timezone, "Europe/Berlin");
  EXPECT_EQ(cfg->HTTP.AllowedHosts, (std::vector<std::string>{"tidewell.lan", "192.168.1.5"}));
  // The administrator comes only from the environment.
  EXPECT_EQ(cfg->Auth.AdminUser, "");
  EXPECT_EQ(cfg->Auth.AdminPass, "");
}

TEST_F(LoadTest, EnvironmentOverridesFile) {
  // The secret and the time zone are given in both sources, so that reading the wrong one shows up
  // in the result.
  std::string file =
      dir_.Write("c.yaml", "auth:\n  jwt_secret: fromfile\nscheduler:\n  timezone: Asia/Tokyo\n");
  env_.Set("TIDEWELL_JWT_SECRET", "fromenv");
  env_.Set("TIDEWELL_ADMIN_USER", "root");
  env_.Set("TIDEWELL_ADMIN_PASSWORD", "pw");
  env_.Set("TIDEWELL_SCHEDULER_TZ", "America/Denver");
  auto cfg = Load(file, "/d", "");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Auth.JWTSecret, "fromenv");
  EXPECT_EQ(cfg->Auth.AdminUser, "root");
  EXPECT_EQ(cfg->Auth.AdminPass, "pw");
  EXPECT_EQ(cfg->Scheduler.Timezone, "America/Denver");
}

TEST_F(LoadTest, AdminPasswordFromFile) {
  struct Case {
    std::string name, content, want;
  };
  // At most one line ending is removed, either LF or CR LF, and nothing else is trimmed:
  // "from-file\n\n" keeps its first line feed, and the blanks around " two words " belong to the
  // password.
  const std::vector<Case> cases = {
      {"line feed dropped", "from-file\n", "from-file"},
      {"CR LF dropped", "from-file\r\n", "from-file"},
      {"no line ending", "from-file", "from-file"},
      {"only one line ending dropped", "from-file\n\n", "from-file\n"},
      {"blanks kept", " two words \n", " two words "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("TIDEWELL_ADMIN_PASSWORD_FILE", dir_.Write("pw", c.content));
    auto cfg = Load("", "/d", "");
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->Auth.AdminPass, c.want);
  }
}

TEST_F(LoadTest, AdminPasswordVariableWinsOverFile) {
  env_.Set("TIDEWELL_ADMIN_PASSWORD", "from-env");
  env_.Set("TIDEWELL_ADMIN_PASSWORD_FILE", dir_.Write("pw", "from-file\n"));
  auto cfg = Load("", "/d", "");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Auth.AdminPass, "from-env");

  // The file is not even read then, so one that cannot be read does no harm.
  env_.Set("TIDEWELL_ADMIN_PASSWORD_FILE", dir_.path() + "/absent");
  cfg = Load("", "/d", "");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Auth.AdminPass, "from-env");

  // An empty file variable names no file.
  ::unsetenv("TIDEWELL_ADMIN_PASSWORD");
  // The password variable had to go first, since it would win and hide what an empty file variable
  // does.
  env_.Set("TIDEWELL_ADMIN_PASSWORD_FILE", "");
  cfg = Load("", "/d", "");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Auth.AdminPass, "");
}

TEST_F(LoadTest, AdminPasswordFileThatGivesNoPasswordFails) {
  // A folder can be opened but not read, which is why its message starts with "read" where the
  // missing file's starts with "open".
  std::filesystem::create_directory(dir_.path() + "/folder");
  struct Case {
    std::string name, path, want;
  };
  // A password file that is named but yields nothing stops the load instead of leaving the
  // password empty. Emptiness is judged after the line ending is dropped, so a file holding a
  // single line feed counts as empty too.
  const std::vector<Case> cases = {
      {"missing", dir_.path() + "/absent",
       "open " + dir_.path() + "/absent: no such file or directory"},
      {"folder", dir_.path() + "/folder", "read " + dir_.path() + "/folder: is a directory"},
      {"empty", dir_.Write("empty", ""), dir_.path() + "/empty is empty"},
      {"line ending only", dir_.Write("blank", "\n"), dir_.path() + "/blank is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("TIDEWELL_ADMIN_PASSWORD_FILE", c.path);
    auto cfg = Load("", "/d", "");
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().message(), "reading admin password file: " + c.want);
  }
}

// The packaged file sets the data folder and the address; each other key it
// shows commented out ("#key:" or "#  key:") carries the built-in value.
TEST_F(LoadTest, PackagedConfigShowsTheBuiltInValues) {
  const std::string text = ReadFile(TIDEWELL_PACKAGED_CONFIG);
  ASSERT_FALSE(text.empty()) << TIDEWELL_PACKAGED_CONFIG;
  // The options differ from the expected values, so a match proves that the packaged file itself
  // sets both keys.
  auto packaged = Load(dir_.Write("packaged.yaml", text), "/opt", ":1");
  ASSERT_TRUE(packaged) << packaged.error().message();
  EXPECT_EQ(packaged->DataDir, "/var/lib/tidewell");
  EXPECT_EQ(packaged->Addr, ":8080");

  std::string uncommented;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Finds the first character after the "#" that is not a blank. For "#  guard: x" that is index
    // 3, a lower-case letter with a colon after it, so the "#" is removed and "  guard: x" keeps
    // the two blanks that nest it under its section. A sentence that starts with a capital stays a
    // comment, but one that starts in lower case and holds a colon would be taken for a key.
    const size_t key = line.find_first_not_of(' ', 1);
    // The npos test has to come before line[key] is read, as a bare "#" has no such character. The
    // cast is needed because islower is undefined for the negative values a plain char can give
    // for non-ASCII bytes.
    if (line.starts_with('#') && key != std::string::npos &&
        std::islower(static_cast<unsigned char>(line[key])) &&
        line.find(':', key) != std::string::npos) {
      line.erase(0, 1);
    }
    uncommented += line + "\n";
  }
  // Without this list a key that vanished from the packaged file would go unnoticed, as the
  // built-in value would fill the gap and the comparisons below would still hold. The leading line
  // feed makes the key, with its exact indentation, start a line.
  for (const char* key :
       {"auth:", "  jwt_secret:", "  jwt_expiry_hours:", "scheduler:", "  retention_days:",
        "  timezone:", "safety:", "  guard:", "  max_delete_percent:", "  source_marker:"}) {
    EXPECT_THAT(uncommented, HasSubstr("\n" + std::string(key))) << "no commented " << key;
  }
  // No options this time, so each value comes from the uncommented file or is built in. A
  // commented value that no longer matches the code's default shows up as a difference from
  // `builtIn`.
  auto shown = Load(dir_.Write("uncommented.yaml", uncommented), "", "");
  ASSERT_TRUE(shown) << shown.error().message();
  auto builtIn = Load("", "", "");
  ASSERT_TRUE(builtIn) << builtIn.error().message();
  EXPECT_EQ(shown->DataDir, "/var/lib/tidewell");
  EXPECT_EQ(shown->Addr, ":8080");
  EXPECT_THAT(shown->Auth.JWTSecret, MatchesRegex("[0-9a-f]{64}"));  // generated, as built in
  EXPECT_EQ(shown->Auth.JWTExpiryH, builtIn->Auth.JWTExpiryH);
  EXPECT_EQ(shown->Scheduler.RetentionDays, builtIn->Scheduler.RetentionDays);
  EXPECT_EQ(shown->Scheduler.Timezone, builtIn->Scheduler.Timezone);
  EXPECT_EQ(shown->Safety.Guard, builtIn->Safety.Guard);
  EXPECT_EQ(shown->Safety.RefuseEmptySource, builtIn->Safety.RefuseEmptySource);
  EXPECT_EQ(shown->Safety.MaxDeletePercent, builtIn->Safety.MaxDeletePercent);
  EXPECT_EQ(shown->Safety.MinDeleteFiles, builtIn->Safety.MinDeleteFiles);
  EXPECT_EQ(shown->Safety.SourceMarker, builtIn->Safety.SourceMarker);
}

TEST_F(LoadTest, SilentOrEmptyKeysKeepEarlierValues) {
  struct Case {
    std::string name, yaml;
  };
  // A key with no value, "~" or "null" counts as not given, and so does a section without keys.
  // What the earlier sources set therefore stays: "/opt" and ":1" from the options, 24 and 30 from
  // the built-in values.
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"comments only", "# nothing here\n"},
      {"null values", "data_dir:\naddr: ~\nauth:\nscheduler: null\n"},
      {"empty sections", "auth: {}\nscheduler: {}\n"},
      {"null fields", "auth:\n  jwt_expiry_hours:\nscheduler:\n  retention_days: ~\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = Load(dir_.Write("c.yaml", c.yaml), "/opt", ":1");
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->DataDir, "/opt");
    EXPECT_EQ(cfg->Addr, ":1");
    EXPECT_EQ(cfg->Auth.JWTExpiryH, 24);
    EXPECT_EQ(cfg->Scheduler.RetentionDays, 30);
  }
}

TEST_F(LoadTest, ScalarsOfAnyKindReadAsText) {
  // YAML would read both values as integers, but a text field takes them as written. The address
  // also stays "9000" here: Load does not put the colon in front, which is what NormalizeAddr
  // does.
  auto cfg = Load(dir_.Write("c.yaml", "addr: 9000\nauth:\n  jwt_secret: 12345\n"), "/d", "");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Addr, "9000");
  EXPECT_EQ(cfg->Auth.JWTSecret, "12345");
}

TEST_F(LoadTest, IntegersInEveryAcceptedSpelling) {
  struct Case {
    std::string text;
    int want;
  };
  // An explicit integer tag, short or written out in full, makes even the quoted "12" a number;
  // without the tag a quoted number is refused. A negative retention is accepted by the loader.
  const std::vector<Case> cases = {{"7", 7},
                                   {"+7", 7},
                                   {"-3", -3},
                                   {"0", 0},
                                   {"!!int 48", 48},
                                   {"!!int \"12\"", 12},
                                   {"!<tag:yaml.org,2002:int> 5", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto cfg =
        Load(dir_.Write("c.yaml", "scheduler:\n  retention_days: " + c.text + "\n"), "/d", "");
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->Scheduler.RetentionDays, c.want);
  }
}

TEST_F(LoadTest, WrongTypesAndBadYamlFailWithParsingPrefix) {
  struct Case {
    std::string name, yaml, detail;
  };
  // `detail` is just a part of the message: the dotted key for a value of the wrong kind,
  // "mapping" for a wrong top level, and "line" for broken YAML, where there is no key to name.
  // Two cases test size: 99999999999 does not fit a 32-bit int, while 10000000 does but exceeds
  // ten years, which are about 87,600 hours.
  const std::vector<Case> cases = {
      {"word for hours", "auth:\n  jwt_expiry_hours: abc\n", "auth.jwt_expiry_hours"},
      {"quoted number", "scheduler:\n  retention_days: \"30\"\n", "scheduler.retention_days"},
      {"number tagged as text", "scheduler:\n  retention_days: !!str 30\n",
       "scheduler.retention_days"},
      {"word tagged as integer", "scheduler:\n  retention_days: !!int abc\n",
       "scheduler.retention_days"},
      {"fraction", "scheduler:\n  retention_days: 1.5\n", "scheduler.retention_days"},
      {"too large", "auth:\n  jwt_expiry_hours: 99999999999\n", "auth.jwt_expiry_hours"},
      {"over ten years", "auth:\n  jwt_expiry_hours: 10000000\n",
       "auth.jwt_expiry_hours: 10000000 is more than ten years"},
      {"boolean", "auth:\n  jwt_expiry_hours: true\n", "auth.jwt_expiry_hours"},
      {"list for hours", "auth:\n  jwt_expiry_hours: [1]\n", "auth.jwt_expiry_hours"},
      {"list for text", "data_dir: [a, b]\n", "data_dir"},
      {"mapping for text", "addr: {host: x}\n", "addr"},
      {"scalar section", "auth: 5\n", "auth"},
      {"list section", "scheduler: [1]\n", "scheduler"},
      {"one host, not a list", "http:\n  allowed_hosts: tidewell.lan\n", "http.allowed_hosts"},
      {"nested host list", "http:\n  allowed_hosts: [[a]]\n", "http.allowed_hosts"},
      {"scalar http section", "http: 5\n", "http"},
      {"top-level list", "- a\n- b\n", "mapping"},
      {"top-level scalar", "hello\n", "mapping"},
      {"unclosed flow", "auth: [\n", "line"},
      {"bad indentation", "auth:\n  jwt_secret: a\n jwt_expiry_hours: 2\n", "line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = Load(dir_.Write("c.yaml", c.yaml), "/d", "");
    ASSERT_FALSE(cfg);
    EXPECT_THAT(cfg.error().message(), StartsWith("parsing config: "));
    EXPECT_THAT(cfg.error().message(), HasSubstr(c.detail));
  }
}

TEST_F(LoadTest, UnreadableFileFailsWithReadingPrefix) {
  // A folder in place of the file exists but cannot be read, so it is an error and not treated
  // like an absent file.
  std::filesystem::create_directory(dir_.path() + "/conf.d");
  auto cfg = Load(dir_.path() + "/conf.d", "", "");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(),
            "reading config: read " + dir_.path() + "/conf.d: is a directory");
}

TEST(NormalizeAddrTest, Table) {
  struct Case {
    std::string in, want;
  };
  // Surrounding white space goes first, then a colon is put in front if the text holds none: "
  // 9000\t\n" becomes ":9000". The test is for a colon and not for digits, hence ":localhost",
  // while "[::1]:80" is left alone.
  const std::vector<Case> cases = {
      {"8080", ":8080"},
      {" 9000\t\n", ":9000"},
      {":9000", ":9000"},
      {"127.0.0.1:9000", "127.0.0.1:9000"},
      {" 127.0.0.1:9000 ", "127.0.0.1:9000"},
      {"localhost", ":localhost"},
      {"[::1]:80", "[::1]:80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeAddr(c.in), c.want) << "input \"" << c.in << "\"";
  }
}

TEST(EnsureDirsTest, CreatesAllWithPrivateMode) {
  ScratchDir dir{"tw-config-"};
  Config cfg;
  // Two levels are missing here, so the parent has to be created as well, and with the same
  // private mode.
  cfg.DataDir = dir.path() + "/nested/data";
  ASSERT_TRUE(cfg.EnsureDirs());
  for (const std::string& p : {dir.path() + "/nested", cfg.DataDir, cfg.SSHDir(), cfg.LogsDir()}) {
    EXPECT_EQ(FileMode(p), 0700) << p;
  }
  // Existing folders are fine.
  auto again = cfg.EnsureDirs();
  EXPECT_TRUE(again) << again.error().message();
}

TEST(EnsureDirsTest, StopsAtFirstFailureNamingThePath) {
  ScratchDir dir{"tw-config-"};
  Config cfg;
  cfg.DataDir = dir.path();
  // A plain file takes the place of the SSH folder, so the data folder passes and the second step
  // fails.
  dir.Write("ssh", "not a folder");
  auto r = cfg.EnsureDirs();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "creating dir " + cfg.SSHDir() + ": mkdir " + cfg.SSHDir() + ": not a directory");
  // The logs folder comes after the SSH folder, and its absence shows that nothing more is tried
  // once a step has failed.
  EXPECT_FALSE(std::filesystem::exists(cfg.LogsDir()));
}

TEST(EnsureDirsTest, ParentThatIsAFileFails) {
  ScratchDir dir{"tw-config-"};
  dir.Write("file", "x");
  Config cfg;
  cfg.DataDir = dir.path() + "/file/data";
  auto r = cfg.EnsureDirs();
  ASSERT_FALSE(r);
  // The check leaves open which path the mkdir part names, as the obstacle is the parent and not
  // the data folder itself.
  EXPECT_THAT(r.error().message(), StartsWith("creating dir " + cfg.DataDir + ": mkdir "));
  EXPECT_THAT(r.error().message(), HasSubstr("not a directory"));
}

}  // namespace
}  // namespace tidewell::config
