#include "syncengine/ssh_key_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "common/files.h"
#include "common/system_error.h"
#include "sshmanager/keys.h"

namespace tidewell::syncengine {
namespace {

std::string TrimTrailingSlashes(std::string_view dir) {
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

// ssh expands "%x" and "${VAR}" in the key path after checking that the
// unexpanded file exists, so a key path with "%" cannot be named at all, and
// "${" has no escape in either path.
Result<void> CheckSshPaths(std::string_view keyPath, std::string_view sshDir) {
  auto unusable = [](std::string_view path) {
    return Fail("path not usable by ssh (it would expand \"%\" or \"${\" in it): " +
                std::string(path));
  };
  if (keyPath.find('%') != std::string_view::npos || keyPath.find("${") != std::string_view::npos) {
    return unusable(keyPath);
  }
  const std::string knownHosts = KnownHostsPath(sshDir);
  if (knownHosts.find("${") != std::string::npos) return unusable(knownHosts);
  return {};
}

// Whether the file holds a PEM block "PRIVATE KEY" (PKCS #8). Key files are
// small: one of more than 64 KiB, like one that cannot be read, is taken
// for no such key.
bool IsPkcs8Pem(const std::string& path) {
  auto content = os::ReadFile(path, size_t{64} * 1024);
  return content && content->find("-----BEGIN PRIVATE KEY-----") != std::string::npos;
}

Result<SshKeyFile> ConvertedKey(const std::string& keyPath, const std::string& sshDir) {
  if (!IsPkcs8Pem(keyPath)) return SshKeyFile(keyPath, false);
  std::string tmpl = TrimTrailingSlashes(sshDir) + "/" + std::string(kKeyCopyPrefix) + "XXXXXX";
  int fd = mkstemp(tmpl.data());  // mode 0600
  if (fd < 0) {
    return Fail(
        Error::wrap("preparing ssh key", Error("creating temporary key: " + os::ErrnoText(errno))));
  }
  close(fd);
  SshKeyFile temp(tmpl, true);
  if (auto r = sshmanager::WriteOpenSSHPrivateKey(keyPath, temp.path()); !r) {
    return Fail(Error::wrap("preparing ssh key", r.error()));
  }
  return temp;
}

}  // namespace

std::string KnownHostsPath(std::string_view sshDir) {
  return TrimTrailingSlashes(sshDir) + "/known_hosts";
}

SshKeyFile::SshKeyFile(std::string path, bool temporary)
    : path_(std::move(path)), temporary_(temporary) {}

SshKeyFile::SshKeyFile(SshKeyFile&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, false)) {}

SshKeyFile::~SshKeyFile() {
  if (temporary_) unlink(path_.c_str());
}

Result<SshKeyFile> PrepareSshKey(const std::string& keyPath, const std::string& sshDir) {
  auto key = ConvertedKey(keyPath, sshDir);
  if (!key) return key;
  if (auto usable = CheckSshPaths(key->path(), sshDir); !usable) return Fail(usable.error());
  return key;
}

}  // namespace tidewell::syncengine
