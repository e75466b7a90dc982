/*
 * Checks the tightening of file modes on a real folder tree: files are created with chosen modes,
 * TightenDataModes runs over the configuration and a list of key paths, and both its report and
 * the modes on disk are compared. A second run over the same tree must find nothing left to
 * change.
 */
#include "config/data_modes.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace tidewell::config {
namespace {

using tidewell::testing::ScratchDir;

// Uses lstat, so a link yields its own mode and not its target's. The mask drops the file type and
// keeps the permission, setuid, setgid and sticky bits. A path that cannot be examined gives 0,
// which matches none of the modes expected here.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A data folder made by hand and files copied into it: everything private
// loses its group and other bits, each change is reported once, and what
// is not the server's (a public key, a link's target) stays as it is.
TEST(TightenDataModesTest, PrivateFilesAndTheFolderLoseGroupAndOtherBits) {
  ScratchDir scratch;
  Config cfg;
  cfg.DataDir = scratch / "data";
  ASSERT_EQ(::mkdir(cfg.DataDir.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(cfg.SSHDir().c_str(), 0700), 0);
  const std::string outside = scratch.Write("outside", "x");
  const std::map<std::string, unsigned> files = {
      {cfg.DBPath(), 0644},
      {cfg.DBPath() + "-wal", 0664},
      {cfg.DBPath() + "-shm", 0600},
      {cfg.DataDir + "/admin-password", 0640},
      {cfg.SSHDir() + "/id_ed25519", 0644},
      {cfg.SSHDir() + "/id_ed25519.pub", 0644},
      {cfg.SSHDir() + "/laptop.key", 0604},
      {cfg.DataDir + "/other", 0644},
  };
  for (const auto& [path, mode] : files) {
    // If creat fails, close gets -1 and fails as well, so one check covers both calls.
    ASSERT_EQ(::close(::creat(path.c_str(), mode)), 0) << path;
    // The umask cuts the mode given to creat: under 022, 0664 would end up as 0644. chmod sets it
    // exactly.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
  const std::string link = cfg.SSHDir() + "/linked.key";
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  // The link and the key that does not exist must show up neither as changed nor as failed.
  const std::vector<std::string> keys = {cfg.SSHDir() + "/id_ed25519", cfg.SSHDir() + "/laptop.key",
                                         link, cfg.SSHDir() + "/gone.key"};

  ModeReport report = TightenDataModes(cfg, keys);
  EXPECT_TRUE(report.failed.empty());
  std::vector<std::string> changed;
  for (const ModeChange& c : report.changed) {
    changed.push_back(c.path + " " + ModeText(c.from) + " " + ModeText(c.to));
  }
  EXPECT_THAT(changed,
              ::testing::UnorderedElementsAre(
                  cfg.DataDir + " 0755 0700", cfg.DBPath() + " 0644 0600",
                  cfg.DBPath() + "-wal 0664 0600", cfg.DataDir + "/admin-password 0640 0600",
                  cfg.SSHDir() + "/id_ed25519 0644 0600", cfg.SSHDir() + "/laptop.key 0604 0600"));
  EXPECT_EQ(ModeOf(cfg.DataDir), 0700u);
  for (const auto& [path, mode] : files) {
    const bool kept = path.ends_with(".pub") || path.ends_with("/other");
    EXPECT_EQ(ModeOf(path), kept ? mode : 0600u) << path;
  }
  EXPECT_EQ(ModeOf(outside), 0644u) << "a link is never followed";

  ModeReport again = TightenDataModes(cfg, keys);
  EXPECT_TRUE(again.changed.empty()) << "each change is made once";
  EXPECT_TRUE(again.failed.empty());
}

TEST(TightenDataModesTest, ModeText) {
  EXPECT_EQ(ModeText(0644), "0644");
  EXPECT_EQ(ModeText(0700), "0700");
  // The file type bits lie above the four octal digits shown and are left out.
  EXPECT_EQ(ModeText(S_IFREG | 0600), "0600");
}

}  // namespace
}  // namespace tidewell::config
