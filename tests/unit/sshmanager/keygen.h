// ssh-keygen runs for the key store tests.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tidewell::sshmanager::testutil {

struct CommandResult {
  int status = -1;
  std::string out;
};

// Runs a shell command line built from fixed words and ScratchDir paths, which
// hold no quotes; standard error is dropped.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[512];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
  const int raw = ::pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// The first two fields ("ssh-ed25519 AAAA...") of a public key line.
inline std::string KeyPart(const std::string& line) {
  const size_t first = line.find(' ');
  if (first == std::string::npos) return line;
  const size_t second = line.find_first_of(" \n", first + 1);
  return line.substr(0, second);
}

// Makes an unencrypted OpenSSH Ed25519 key at `path` with ssh-keygen.
inline bool SshKeygen(const std::string& path, const std::string& passphrase = "") {
  return RunCommand("ssh-keygen -q -t ed25519 -C test -N '" + passphrase + "' -f " + path).status ==
         0;
}

}  // namespace tidewell::sshmanager::testutil
