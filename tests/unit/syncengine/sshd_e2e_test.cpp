// A real copy over ssh: sshd from the host started on 127.0.0.2 with its
// own configuration, the server key (stored as PKCS #8) in its authorized
// keys, on port 22 from data directories with awkward paths, and on a port
// of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "config/config.h"
#include "db/db.h"
#include "models/machine.h"
#include "models/pair_settings.h"
#include "models/sshkey.h"
#include "models/syncpair.h"
#include "sshmanager/keys.h"
#include "syncengine/child_process.h"
#include "syncengine/engine.h"
#include "unit/syncengine/engine_fixture.h"
#include "unit/syncengine/sshd_fixture.h"

namespace tidewell::syncengine::testing {
namespace {

using ::testing::HasSubstr;
using tidewell::testing::PathPrefix;
using tidewell::testing::WriteFile;

// Copies `source` to `remote` on the machine through a new pair of the site;
// the run must succeed.
void CopyOverSsh(Site& site, int64_t machine, const std::string& source,
                 const std::string& remote) {
  models::SyncPair p;
  p.Name = "over ssh";
  p.SourcePath = source;
  p.DestMachineID = machine;
  p.DestPath = remote;
  p.RsyncFlags = "-a";
  const int64_t pair = models::SyncPairRepository(*site.db).Create(p).value();
  const int64_t job = site.engine->CreateJob(pair, "manual").value();

  auto run = site.engine->Run({}, job, pair);
  auto j = models::JobRepository(*site.db).GetByID(job);
  ASSERT_TRUE(j);
  ASSERT_TRUE(run) << run.error().message() << "\nstored error: " << j->ErrorMessage.value_or("");
  EXPECT_EQ(j->Status, "success");
}

TEST(SshdEndToEndTest, CopiesOverSshWithConvertedKeysFromAwkwardDataDirs) {
  SKIP_WITHOUT_SSHD();
  if (Port(22, /*bindOnly=*/true) == 0) {
    GTEST_SKIP() << kHost << ":22 is taken; cannot start sshd there";
  }

  ScratchDir base("tw-e2e-");
  PathPrefix realPath("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                      /*keepRest=*/false);
  LogCapture logs;

  // Data directories whose paths need quoting for rsync's -e text and for
  // ssh's option parser.
  std::vector<Site> sites;
  std::string authorized;
  for (const std::string name : {"data dir", "it's data", "q\"uote \\back"}) {
    sites.push_back(MakeSite(base / name));
    authorized += sites.back().serverKey + "\n" + sites.back().userPublicKey + "\n";
  }

  auto sshd = StartSshd(base / "sshd", 22, authorized);
  if (!sshd) return;  // skipped or failed

  std::filesystem::create_directories(base / "src/nested dir");
  WriteFile(base / "src/a.txt", "alpha");
  WriteFile(base / "src/nested dir/b.txt", "beta");

  int n = 0;
  for (Site& site : sites) {
    SCOPED_TRACE(site.cfg.DataDir);
    models::Machine m;
    m.Name = "loopback";
    m.Host = kHost;
    m.Port = 22;
    m.SSHUser = getpwuid(geteuid())->pw_name;
    const int64_t plain = models::MachineRepository(*site.db).Create(m).value();
    m.SSHKeyID = models::SSHKeyRepository(*site.db)
                     .Create("backup key", site.userKeyPath, site.userPublicKey)
                     .value();
    const int64_t withKey = models::MachineRepository(*site.db).Create(m).value();

    // With the server key, then with the machine's own key.
    for (int64_t machine : {plain, withKey}) {
      const std::string remote = base / ("remote " + std::to_string(++n));
      ASSERT_NO_FATAL_FAILURE(CopyOverSsh(site, machine, base / "src/", remote));
      EXPECT_EQ(ReadFile(remote + "/a.txt"), "alpha");
      EXPECT_EQ(ReadFile(remote + "/nested dir/b.txt"), "beta");
    }

    // ssh recorded the host key in the data directory (Debian's ssh_config
    // hashes the host names, so only the key type shows); no temporary key is
    // left behind.
    EXPECT_THAT(ReadFile(site.cfg.SSHDir() + "/known_hosts"), HasSubstr("ssh-ed25519"));
    for (const auto& entry : std::filesystem::directory_iterator(site.cfg.SSHDir())) {
      EXPECT_THAT(entry.path().filename().string(),
                  ::testing::Not(::testing::StartsWith(".run-key")));
    }
  }
  // Nothing was written next to the data directories (as ssh would if it
  // split a known-hosts path at its blanks).
  for (const auto& entry : std::filesystem::directory_iterator(base.path())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(entry.is_directory()) << name;
  }
}

TEST(SshdEndToEndTest, CopiesOverSshToTheMachinesOwnPort) {
  SKIP_WITHOUT_SSHD();
  const int port = Port(0, /*bindOnly=*/true);
  ASSERT_NE(port, 0);
  ASSERT_NE(port, 22);
  ScratchDir base("tw-e2e-port-");
  PathPrefix realPath("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                      /*keepRest=*/false);
  LogCapture logs;
  Site site = MakeSite(base / "data");
  auto sshd = StartSshd(base / "sshd", port, site.serverKey + "\n");
  if (!sshd) return;
  std::filesystem::create_directories(base / "src");
  WriteFile(base / "src/a.txt", "alpha");

  models::Machine m;
  m.Name = "loopback on its own port";
  m.Host = kHost;
  m.Port = port;
  m.SSHUser = getpwuid(geteuid())->pw_name;
  const int64_t machine = models::MachineRepository(*site.db).Create(m).value();
  ASSERT_NO_FATAL_FAILURE(CopyOverSsh(site, machine, base / "src/", base / "remote"));
  EXPECT_EQ(ReadFile(base / "remote/a.txt"), "alpha");
}

// The deletion guard over ssh: the preview uses the machine's port and the
// same key, an empty source is refused with the remote copy untouched, and
// a source that lost 40 % of its files is mirrored.
TEST(SshdEndToEndTest, GuardedMirrorToAMachine) {
  SKIP_WITHOUT_SSHD();
  const int port = Port(0, /*bindOnly=*/true);
  ASSERT_NE(port, 0);
  ScratchDir base("tw-e2e-guard-");
  PathPrefix realPath("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                      /*keepRest=*/false);
  LogCapture logs;
  Site site = MakeSite(base / "data");
  auto sshd = StartSshd(base / "sshd", port, site.serverKey + "\n");
  if (!sshd) return;
  const std::string remote = base / "remote";
  std::filesystem::create_directories(base / "src");
  std::filesystem::create_directories(remote);
  for (int i = 0; i < 20; ++i) WriteFile(remote + "/f" + std::to_string(i), "x");

  models::Machine m;
  m.Name = "nas";
  m.Host = kHost;
  m.Port = port;
  m.SSHUser = getpwuid(geteuid())->pw_name;
  const int64_t machine = models::MachineRepository(*site.db).Create(m).value();
  models::SyncPair p;
  p.Name = "docs";
  p.SourcePath = base / "src/";
  p.DestMachineID = machine;
  p.DestPath = remote;
  p.Direction = "mirror";
  p.RsyncFlags = "-a";
  const int64_t pair = models::SyncPairRepository(*site.db).Create(p).value();
  auto runOnce = [&](int64_t pairId) {
    const int64_t job = site.engine->CreateJob(pairId, "manual").value();
    (void)site.engine->Run({}, job, pairId);
    return models::JobRepository(*site.db).GetByID(job).value();
  };
  auto remoteFiles = [&] {
    return std::distance(std::filesystem::directory_iterator(remote),
                         std::filesystem::directory_iterator());
  };

  const models::Job refused = runOnce(pair);
  EXPECT_EQ(refused.ErrorCode, "deletion_refused");
  EXPECT_EQ(refused.ErrorMessage,
            "refusing to mirror: it would delete 20 of 20 entries (100 %) in " + m.SSHUser + "@" +
                kHost + ":" + remote + ", and the source holds no files");
  EXPECT_EQ(remoteFiles(), 20);

  for (int i = 8; i < 20; ++i) WriteFile(base / ("src/f" + std::to_string(i)), "x");
  const models::Job mirrored = runOnce(pair);
  EXPECT_EQ(mirrored.Status, "success") << mirrored.ErrorMessage.value_or("");
  EXPECT_EQ(remoteFiles(), 12);

  // From the machine to the server, with a marker the remote source must hold.
  models::SyncPair back;
  back.Name = "back";
  back.SourceMachineID = machine;
  back.SourcePath = remote + "/";
  back.DestPath = base / "local copy";
  back.Direction = "mirror";
  back.RsyncFlags = "-a";
  const int64_t backPair = models::SyncPairRepository(*site.db).Create(back).value();
  ASSERT_TRUE(models::PairSettingsRepository(*site.db).SetGuard(
      backPair, {.MaxDeletePercent = std::nullopt,
                 .MinDeleteFiles = std::nullopt,
                 .SourceMarker = ".tidewell-source",
                 .RefuseEmptySource = std::nullopt}));
  EXPECT_THAT(runOnce(backPair).ErrorMessage.value_or(""),
              HasSubstr("the marker file .tidewell-source is missing from the root of the source"));
  WriteFile(remote + "/.tidewell-source", "");
  const models::Job marked = runOnce(backPair);
  EXPECT_EQ(marked.Status, "success") << marked.ErrorMessage.value_or("");
  EXPECT_TRUE(std::filesystem::exists(base / "local copy/.tidewell-source"));
}

}  // namespace
}  // namespace tidewell::syncengine::testing
