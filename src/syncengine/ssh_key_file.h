// The key file and known-hosts file that ssh is given, for rsync's remote
// shell and for the commands run on a machine directly.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell::syncengine {

// The name prefix of the temporary key copies made in the SSH folder.
inline constexpr std::string_view kKeyCopyPrefix = ".run-key-";

// "<sshDir without trailing '/'>/known_hosts".
std::string KnownHostsPath(std::string_view sshDir);

// The key file ssh is to read, and the temporary copy behind it, if any,
// which goes with this object.
class SshKeyFile {
 public:
  SshKeyFile(std::string path, bool temporary);
  SshKeyFile(SshKeyFile&& other) noexcept;
  SshKeyFile& operator=(SshKeyFile&&) = delete;
  SshKeyFile(const SshKeyFile&) = delete;
  SshKeyFile& operator=(const SshKeyFile&) = delete;
  ~SshKeyFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool temporary_;
};

// The file to hand ssh for `keyPath`. A key in PKCS #8 PEM form, which
// older OpenSSH clients cannot load, becomes a temporary copy in the
// OpenSSH format (mode 0600, inside `sshDir`); any other file is used as
// it is, and ssh reports what it thinks of it. Errors: "preparing ssh key:
// ...", and "path not usable by ssh ..." when the key path holds "%" or
// "${", or the known-hosts path "${", which ssh would expand.
Result<SshKeyFile> PrepareSshKey(const std::string& keyPath, const std::string& sshDir);

}  // namespace tidewell::syncengine
