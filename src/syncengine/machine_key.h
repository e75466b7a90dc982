// The private key file ssh uses to reach a machine.
#pragma once

#include <string>

#include "common/error.h"
#include "db/db.h"
#include "models/machine.h"

namespace tidewell::syncengine {

// The machine's stored key, or the server key <sshDir>/id_ed25519 when
// there is no machine or it has no key. Errors: "fetching ssh key: ...",
// and "ssh key <id> has no private key file" for an imported key.
Result<std::string> MachineKeyPath(db::DB& db, const std::string& sshDir,
                                   const models::Machine* machine);

// The server's own key file in `sshDir`.
std::string ServerKeyPath(const std::string& sshDir);

}  // namespace tidewell::syncengine
