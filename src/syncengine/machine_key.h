// The private key file ssh uses to reach a machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "db/db.h"
#include "models/machine.h"

namespace tidewell::syncengine {

// A generated key whose private file is missing or unreadable, which the
// server key stood in for.
struct ReplacedKey {
  int64_t ID = 0;
  std::string Label;
  std::string Path;
  Error Cause;
};

// The machine's stored key, or the server key <sshDir>/id_ed25519 when
// there is no machine or it has no key. A generated key whose private file
// cannot be read gives the server key too (ssh would only warn about an -i
// it cannot read and sign in with the OS account's identities), and is
// described in `*replaced` when that is given. Errors: "fetching ssh key:
// ...", and "ssh key <id> has no private key file" for an imported key.
Result<std::string> MachineKeyPath(db::DB& db, const std::string& sshDir,
                                   const models::Machine* machine,
                                   std::optional<ReplacedKey>* replaced = nullptr);

// The server's own key file in `sshDir`.
std::string ServerKeyPath(const std::string& sshDir);

}  // namespace tidewell::syncengine
