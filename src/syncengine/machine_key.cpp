#include "syncengine/machine_key.h"

#include "common/files.h"
#include "models/sshkey.h"
#include "sshmanager/keys.h"

namespace tidewell::syncengine {

std::string ServerKeyPath(const std::string& sshDir) {
  return sshDir + "/" + std::string(sshmanager::kServerKeyFileName);
}

Result<std::string> MachineKeyPath(db::DB& db, const std::string& sshDir,
                                   const models::Machine* machine,
                                   std::optional<ReplacedKey>* replaced) {
  if (!machine || !machine->SSHKeyID) return ServerKeyPath(sshDir);
  auto key = models::SSHKeyRepository(db).GetByID(*machine->SSHKeyID);
  if (!key) return Fail(Error::wrap("fetching ssh key", key.error()));
  // An imported key has no private file here; without -i, ssh would sign in
  // with the OS account's identities and known hosts instead.
  if (key->PrivateKeyPath.empty()) {
    return Fail("ssh key " + std::to_string(key->ID) + " has no private key file");
  }
  if (auto readable = os::CheckReadableFile(key->PrivateKeyPath); !readable) {
    if (replaced != nullptr) {
      *replaced = ReplacedKey{.ID = key->ID,
                              .Label = key->Label,
                              .Path = key->PrivateKeyPath,
                              .Cause = readable.error()};
    }
    return ServerKeyPath(sshDir);
  }
  return key->PrivateKeyPath;
}

}  // namespace tidewell::syncengine
