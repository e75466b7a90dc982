// The SSH key endpoints under /api/ssh-keys (generate or register, list,
// read, delete, download the private half of a generated pair) and the
// server's own public key at /api/settings/pubkey.
//
// A key's private key file path never leaves the server, and the private key
// itself appears only in the body of the download.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "config/config.h"
#include "db/db.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "models/machine.h"
#include "models/sshkey.h"

namespace tidewell::api {

// The body of POST /api/ssh-keys.
struct SSHKeyRequest {
  std::string label;
  bool generate = false;
  std::string publicKey;
};

// Reads an SSHKeyRequest by the rules of request_decode.h.
Result<SSHKeyRequest> DecodeSSHKeyRequest(std::string_view body);

// The answer object of a stored key: id, label, public_key, fingerprint,
// in_use (some machine refers to it), has_private_key (its private key file
// exists), created_at. A public line without a fingerprint is rebuilt from
// the private key file, when there is a sound one, and stored back through
// `keys`; otherwise the stored line is shown with an empty fingerprint.
Json describeSSHKey(const models::SSHKey& key, const std::vector<models::Machine>& machines,
                    const models::SSHKeyRepository& keys);

// The "filename" parameter of the download's Content-Disposition:
// "<label>.key", with quotes, backslashes and control characters replaced
// by "_" so the header stays one well-formed field.
std::string PrivateKeyFileName(std::string_view label);

// Made with std::make_shared: the registered routes share the handler.
class SSHKeyHandler : public std::enable_shared_from_this<SSHKeyHandler> {
 public:
  SSHKeyHandler(db::DB& db, const config::Config& cfg) : db_(&db), cfg_(&cfg) {}

  void List(http::Request& req, http::Response& res) const;
  void Create(http::Request& req, http::Response& res) const;
  void Get(http::Request& req, http::Response& res) const;
  void Delete(http::Request& req, http::Response& res) const;
  void DownloadPrivate(http::Request& req, http::Response& res) const;

  // Registers the routes on the group's mount point (patterns relative to
  // it: "/", "/{id}", "/{id}/private"); the mount point carries the gate.
  void Register(http::Router& group) const;

 private:
  std::string KeysDir() const;

  db::DB* db_;
  const config::Config* cfg_;
};

// GET /api/settings/pubkey: makes sure the server key pair exists under the
// configured SSH directory and answers its public key line as text/plain,
// without a line feed. `cfg` must outlive the handler.
http::Handler ServerPublicKeyHandler(const config::Config& cfg);

}  // namespace tidewell::api
