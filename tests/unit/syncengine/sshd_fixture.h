// sshd from the host on 127.0.0.2 with a configuration of the test's own,
// and data directories whose server and user keys it accepts.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "config/config.h"
#include "db/db.h"
#include "sshmanager/keys.h"
#include "support/eventually.h"
#include "support/files.h"
#include "syncengine/child_process.h"
#include "syncengine/engine.h"

namespace tidewell::syncengine::testing {

using namespace std::chrono_literals;
using tidewell::testing::Eventually;
using tidewell::testing::WriteFile;

inline constexpr const char* kSshd = "/usr/sbin/sshd";
inline constexpr const char* kHost = "127.0.0.2";

// Connects to 127.0.0.2:port; with `bindOnly`, tries to bind it instead.
// Port 0 with `bindOnly` gives a free port (0 when none).
inline int Port(int port, bool bindOnly) {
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
// `dir` and `extraConfig` (lines of sshd_config) added to its configuration. Null, with the test
// skipped or failed, when it does not come up.
inline std::unique_ptr<Sshd> StartSshd(const std::string& dir, int port,
                                       const std::string& authorized,
                                       const std::string& extraConfig = {}) {
  std::filesystem::create_directories(dir);
  EXPECT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + dir + "/host_key'").c_str()), 0);
  WriteFile(dir + "/authorized_keys", authorized);
  WriteFile(dir + "/sshd_config",
            "ListenAddress " + std::string(kHost) + ":" + std::to_string(port) + "\n" +  //
                "HostKey " + dir + "/host_key\n" +                                       //
                "AuthorizedKeysFile " + dir + "/authorized_keys\n" +
                "StrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                "LogLevel ERROR\n" +
                extraConfig);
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

inline Site MakeSite(const std::string& dataDir) {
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

}  // namespace tidewell::syncengine::testing
