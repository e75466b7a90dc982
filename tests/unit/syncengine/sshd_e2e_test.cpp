// A real copy over ssh: sshd from the host started on 127.0.0.2 with its
// own configuration, the server key (stored as PKCS #8) in its authorized
// keys, on port 22 from data directories with awkward paths, and on a port
// of its own.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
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

namespace tidewell::syncengine::testing {
namespace {

using ::testing::HasSubstr;
using tidewell::testing::PathPrefix;
using tidewell::testing::WriteFile;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kHost = "127.0.0.2";

// Connects to 127.0.0.2:port; with `bindOnly`, tries to bind it instead.
// Port 0 with `bindOnly` gives a free port (0 when none).
int Port(int port, bool bindOnly) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, kHost, &addr.sin_addr);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool ok = bindOnly ? bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
                     : connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  socklen_t len = sizeof addr;
  if (ok) getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ok ? ntohs(addr.sin_port) : 0;
}

// sshd in the foreground; its (error-level) log goes to a pipe that a thread
// drains so that sshd never blocks on it.
class Sshd {
 public:
  static Result<std::unique_ptr<Sshd>> Start(const std::string& configPath) {
    auto child = ChildProcess::Start({kSshd, "-D", "-e", "-f", configPath});
    if (!child) return Fail(child.error());
    return std::make_unique<Sshd>(std::move(*child));
  }
  ~Sshd() {
    child_.Kill();
    drain_.join();
    child_.Wait();
  }
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;
  bool Running() { return !child_.HasExited(); }

  explicit Sshd(ChildProcess child) : child_(std::move(child)) {
    drain_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = read(child_.stderrFd(), buf, sizeof buf)) > 0) {
      }
    });
  }

 private:
  ChildProcess child_;
  std::thread drain_;
};

// sshd on 127.0.0.2:port accepting the `authorized` keys, with its files in
// `dir`. Null, with the test skipped or failed, when it does not come up.
std::unique_ptr<Sshd> StartSshd(const std::string& dir, int port, const std::string& authorized) {
  std::filesystem::create_directories(dir);
  EXPECT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + dir + "/host_key'").c_str()), 0);
  WriteFile(dir + "/authorized_keys", authorized);
  WriteFile(dir + "/sshd_config",
            "ListenAddress " + std::string(kHost) + ":" + std::to_string(port) + "\n" +  //
                "HostKey " + dir + "/host_key\n" +                                       //
                "AuthorizedKeysFile " + dir + "/authorized_keys\n" +
                "StrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                "LogLevel ERROR\n");
  std::filesystem::create_directories("/run/sshd");  // sshd's privilege separation directory
  auto sshd = Sshd::Start(dir + "/sshd_config");
  EXPECT_TRUE(sshd) << sshd.error().message();
  if (!sshd) return nullptr;
  EXPECT_TRUE(Eventually([&] { return Port(port, false) != 0 || !(*sshd)->Running(); }, 10s))
      << "sshd did not come up";
  // sshd ends at once when it cannot bind, for example because another
  // program took the port since the check before.
  if (!(*sshd)->Running()) {
    ADD_FAILURE() << "sshd could not listen on " << kHost << ":" << port;
    return nullptr;
  }
  return std::move(*sshd);
}

// Skips the test unless sshd can run here.
#define SKIP_WITHOUT_SSHD()                                                             \
  if (geteuid() != 0) GTEST_SKIP() << "needs root: sshd must switch to the login user"; \
  if (access(kSshd, X_OK) != 0) GTEST_SKIP() << kSshd << " not installed (openssh-server)"

// One data directory with its database and engine, and the keys the sshd
// must accept from it.
struct Site {
  config::Config cfg;
  std::unique_ptr<db::DB> db;
  std::unique_ptr<Engine> engine;
  std::string serverKey, userKeyPath, userPublicKey;
};

Site MakeSite(const std::string& dataDir) {
  Site s;
  s.cfg.DataDir = dataDir;
  EXPECT_TRUE(s.cfg.EnsureDirs());
  auto serverKey = sshmanager::EnsureServerKey(s.cfg.SSHDir());
  EXPECT_TRUE(serverKey) << serverKey.error().message();
  s.serverKey = serverKey.value_or("");
  auto userKey = sshmanager::GenerateKeyPair("backup key", s.cfg.SSHDir() + "/keys");
  EXPECT_TRUE(userKey) << userKey.error().message();
  if (userKey) {
    s.userKeyPath = userKey->privateKeyPath;
    s.userPublicKey = userKey->publicKey;
  }
  auto opened = db::DB::Open(s.cfg.DBPath());
  EXPECT_TRUE(opened);
  s.db = std::move(*opened);
  EXPECT_TRUE(s.db->RunMigrations());
  s.engine = std::make_unique<Engine>(*s.db, s.cfg);
  return s;
}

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
