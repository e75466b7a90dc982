// A real copy over ssh: sshd from the host started on 127.0.0.2:22 with its
// own configuration, the server key (stored as PKCS #8) in its authorized
// keys, and a data directory whose path holds a blank.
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

// Connects to 127.0.0.2:22; with `bindOnly`, tries to bind it instead.
bool Port22(bool bindOnly) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(22);
  inet_pton(AF_INET, kHost, &addr.sin_addr);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool ok = bindOnly ? bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
                     : connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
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

TEST(SshdEndToEndTest, CopiesOverSshWithConvertedKeysFromAwkwardDataDirs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: sshd must switch to the login user";
  if (access(kSshd, X_OK) != 0) GTEST_SKIP() << kSshd << " not installed (openssh-server)";
  if (!Port22(/*bindOnly=*/true)) GTEST_SKIP() << kHost << ":22 is taken; cannot start sshd there";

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

  const std::string sshdDir = base / "sshd";
  std::filesystem::create_directories(sshdDir);
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + sshdDir + "/host_key'").c_str()),
            0);
  WriteFile(sshdDir + "/authorized_keys", authorized);
  WriteFile(sshdDir + "/sshd_config",
            "ListenAddress " + std::string(kHost) + ":22\n" +  //
                "HostKey " + sshdDir + "/host_key\n" +         //
                "AuthorizedKeysFile " + sshdDir + "/authorized_keys\n" +
                "StrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                "LogLevel ERROR\n");
  std::filesystem::create_directories("/run/sshd");  // sshd's privilege separation directory
  auto sshd = Sshd::Start(sshdDir + "/sshd_config");
  ASSERT_TRUE(sshd) << sshd.error().message();
  ASSERT_TRUE(Eventually([&] { return Port22(false) || !(*sshd)->Running(); }, 10s))
      << "sshd did not come up";
  // sshd ends at once when it cannot bind, for example because another
  // program took the port since the check above.
  if (!(*sshd)->Running()) GTEST_SKIP() << "sshd could not listen on " << kHost << ":22";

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
      models::SyncPair p;
      p.Name = "over ssh";
      p.SourcePath = base / "src/";
      p.DestMachineID = machine;
      p.DestPath = remote;
      p.RsyncFlags = "-a";
      const int64_t pair = models::SyncPairRepository(*site.db).Create(p).value();
      const int64_t job = site.engine->CreateJob(pair, "manual").value();

      auto run = site.engine->Run({}, job, pair);
      auto j = models::JobRepository(*site.db).GetByID(job);
      ASSERT_TRUE(j);
      ASSERT_TRUE(run) << run.error().message()
                       << "\nstored error: " << j->ErrorMessage.value_or("");
      EXPECT_EQ(j->Status, "success");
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

}  // namespace
}  // namespace tidewell::syncengine::testing
