#include "api/handlers_sshkeys.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "api/bound_route.h"
#include "api/request_decode.h"
#include "api/response.h"
#include "api/row_lookup.h"
#include "common/files.h"
#include "common/hex.h"
#include "common/time.h"
#include "common/unicode.h"
#include "sshmanager/fingerprint.h"
#include "sshmanager/keys.h"

namespace tidewell::api {

namespace {

// False for an empty path, which is what keys supplied by their public half have. A stat that
// fails for another reason, such as a directory that may not be searched, also counts as absent.
bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// "sha256:" and the 64 lower-case hexadecimal digits of the digest.
std::optional<std::string> Sha256Tag(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success. It sets `length` to 32 for SHA-256, which gives the 64 digits
  // after the prefix.
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  return "sha256:" + hex::Encode(digest, length);
}

// The comment of the key's public line (what follows its second field), so
// the downloaded key carries the same comment; the label when the stored
// line is damaged, as a rebuilt line would have it.
std::string KeyComment(const models::SSHKey& key) {
  if (!sshmanager::Fingerprint(key.PublicKey)) return key.Label;
  constexpr std::string_view kBlank = " \t";
  std::string_view line = key.PublicKey;
  for (int field = 0; field < 2; ++field) {
    const size_t start = line.find_first_not_of(kBlank);
    line.remove_prefix(start == std::string_view::npos ? line.size() : start);
    const size_t end = line.find_first_of(kBlank);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  const size_t start = line.find_first_not_of(kBlank);
  return start == std::string_view::npos ? std::string() : std::string(line.substr(start));
}

// For display only: when the query fails, keys are still listed, with in_use false. Delete must
// not use this, as it would take a failed query for "no machine uses the key".
std::vector<models::Machine> MachinesOrNone(db::DB& db) {
  auto machines = models::MachineRepository(db).GetAll();
  return machines ? std::move(*machines) : std::vector<models::Machine>{};
}

// The one place that fixes the answer's members, shared by describeSSHKey and Create. `createdAt`
// is text that is already formatted.
Json KeyResponse(int64_t id, const std::string& label, const std::string& publicKey,
                 const std::string& fingerprint, bool inUse, bool hasPrivateKey,
                 const std::string& createdAt) {
  Json out = Json::object();
  out["id"] = id;
  out["label"] = label;
  out["public_key"] = publicKey;
  out["fingerprint"] = fingerprint;
  out["in_use"] = inUse;
  out["has_private_key"] = hasPrivateKey;
  out["created_at"] = createdAt;
  return out;
}

// Key files at a label's path that no stored key names are what a
// generation cut short before its row was stored left behind (a crash):
// they are replaced rather than blocking the label for good. When the keys
// cannot be read, existing files are kept.
sshmanager::ExistingKeyFiles KeyFilesPolicy(db::DB& db, const std::string& privatePath) {
  auto keys = models::SSHKeyRepository(db).GetAll();
  if (!keys) return sshmanager::ExistingKeyFiles::kRefuse;
  for (const auto& key : *keys) {
    // Paths are compared as text, so the stored path and the one from GeneratedKeyPath must be
    // spelled alike for a key in use to be recognised.
    if (key.PrivateKeyPath == privatePath) return sshmanager::ExistingKeyFiles::kRefuse;
  }
  return sshmanager::ExistingKeyFiles::kReplace;
}

// Held from that check until the new row is stored, so that two requests
// for one label cannot take each other's files for strays.
std::mutex& KeyGenerationMutex() {
  // One mutex for the whole process, made on first use; C++ guarantees that concurrent first calls
  // initialise it once.
  static std::mutex mu;
  return mu;
}

}  // namespace

// Checks just the JSON and its member types. Which members must be present together is decided in
// Create.
Result<SSHKeyRequest> DecodeSSHKeyRequest(std::string_view body) {
  auto obj = JsonObjectReader::Parse(body);
  if (!obj) return Fail(obj.error());
  SSHKeyRequest r;
  r.label = obj->String("label");
  r.generate = obj->Bool("generate");
  r.publicKey = obj->String("public_key");
  if (!obj->ok()) return Fail("a member has the wrong type");
  return r;
}

Json describeSSHKey(const models::SSHKey& key, const std::vector<models::Machine>& machines,
                    const models::SSHKeyRepository& keys) {
  bool inUse = false;
  for (const auto& m : machines) {
    // SSHKeyID is optional, and an empty optional never equals a value, so machines without a key
    // do not count.
    if (m.SSHKeyID == key.ID) {
      inUse = true;
      break;
    }
  }
  const bool hasPrivateKey = PathExists(key.PrivateKeyPath);
  std::string publicKey = key.PublicKey;
  // An empty fingerprint means that the stored line could not be parsed. It triggers the repair
  // below, which needs the private key file; without one, or if rebuilding fails, the stored line
  // goes out with an empty fingerprint.
  std::string fingerprint = sshmanager::Fingerprint(publicKey).value_or("");
  if (fingerprint.empty() && hasPrivateKey) {
    auto rebuilt = sshmanager::RegeneratePublicKeyFromPrivateKeyFile(key.PrivateKeyPath, key.Label);
    if (rebuilt) {
      // The answer shows the repaired line even if storing it fails; the
      // next read then repairs it again.
      (void)keys.UpdatePublicKey(key.ID, rebuilt->publicKey);
      // Moved after UpdatePublicKey has read it; the other order would store an emptied string.
      publicKey = std::move(rebuilt->publicKey);
      fingerprint = std::move(rebuilt->fingerprint);
    }
  }
  return KeyResponse(key.ID, key.Label, publicKey, fingerprint, inUse, hasPrivateKey,
                     FormatRfc3339(key.CreatedAt));
}

// The label ends up inside a quoted header value, where a quote would end the name, a backslash
// would escape the next character and a line break would split the header. Each such byte becomes
// one underscore: a"b gives a_b.key. Bytes from 0x80 up stay, so UTF-8 labels survive.
std::string PrivateKeyFileName(std::string_view label) {
  std::string name;
  name.reserve(label.size() + 4);
  for (char c : label) {
    // Plain char may be signed; bytes from 0x80 up would then be negative and be taken for control
    // characters.
    auto u = static_cast<unsigned char>(c);
    name += (c == '"' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
  }
  return name + ".key";
}

std::string SSHKeyHandler::KeysDir() const { return cfg_->SSHDir() + "/keys"; }

void SSHKeyHandler::List(http::Request& /*req*/, http::Response& res) const {
  models::SSHKeyRepository repo(*db_);
  auto keys = repo.GetAll();
  if (!keys) return writeError(res, 500, "failed to fetch ssh keys");
  // Fetched once for the whole list rather than once for each key.
  const auto machines = MachinesOrNone(*db_);
  Json out = Json::array();
  for (const auto& key : *keys) out.push_back(describeSSHKey(key, machines, repo));
  writeJSON(res, out);
}

void SSHKeyHandler::Get(http::Request& req, http::Response& res) const {
  models::SSHKeyRepository repo(*db_);
  auto key = LoadByPathID(req, res, "ssh key", [&](int64_t id) { return repo.GetByID(id); });
  if (!key) return;
  writeJSON(res, describeSSHKey(*key, MachinesOrNone(*db_), repo));
}

void SSHKeyHandler::Create(http::Request& req, http::Response& res) const {
  auto r = DecodeSSHKeyRequest(req.body);
  if (!r) return writeError(res, 400, "invalid request body");
  if (r->label.empty()) return writeError(res, 400, "label is required");
  // With generate set, a public_key sent along is ignored.
  if (!r->generate && r->publicKey.empty()) {
    return writeError(res, 400, "either generate=true or public_key is required");
  }
  const std::string keysDir = KeysDir();
  // Runs for supplied public keys too, so a directory that cannot be made refuses both kinds. Mode
  // 0700 keeps other users out.
  if (!os::MakeDirs(keysDir, 0700)) return writeError(res, 500, "failed to create keys directory");

  // Stays empty for a supplied public key. That emptiness later skips the clean-up, reports
  // has_private_key as false and makes DownloadPrivate answer 404.
  std::string privateKeyPath;
  std::string publicKeyPath;
  std::string publicKey;
  std::string fingerprint;
  // Declared outside the branch so that the lock lasts until the function returns, past the
  // insert. Supplied keys never take it.
  std::unique_lock<std::mutex> generating;
  if (r->generate) {
    generating = std::unique_lock(KeyGenerationMutex());
    const auto existing = KeyFilesPolicy(*db_, sshmanager::GeneratedKeyPath(r->label, keysDir));
    auto pair = sshmanager::GenerateKeyPair(r->label, keysDir, existing);
    if (!pair) return writeError(res, 500, "generating key: " + pair.error().message());
    privateKeyPath = std::move(pair->privateKeyPath);
    publicKeyPath = std::move(pair->publicKeyPath);
    publicKey = std::move(pair->publicKey);
    fingerprint = std::move(pair->fingerprint);
  } else {
    // Trimmed before parsing and storing, so whitespace pasted around the line is not kept.
    publicKey = std::string(unicode::TrimWhiteSpace(r->publicKey));
    auto fp = sshmanager::Fingerprint(publicKey);
    if (!fp) return writeError(res, 400, "invalid public key format");
    fingerprint = std::move(*fp);
  }

  // Neither the fingerprint nor the public file's path is stored: the first is computed again on
  // reading, the second is derived by Delete from the private path.
  auto id = models::SSHKeyRepository(*db_).Create(r->label, privateKeyPath, publicKey);
  if (!id) {
    // Files without a row can be neither used nor removed through the API,
    // and would block the label for good.
    if (!privateKeyPath.empty()) {
      ::unlink(privateKeyPath.c_str());
      ::unlink(publicKeyPath.c_str());
    }
    return writeError(res, 500, "failed to store ssh key");
  }
  res.headers().Set("Location", "/api/ssh-keys/" + std::to_string(*id));
  // A key just created has no machine yet, hence in_use false. The row is not read back, so
  // created_at is left empty.
  writeJSON(res,
            KeyResponse(*id, r->label, publicKey, fingerprint, false, !privateKeyPath.empty(), ""),
            201);
}

void SSHKeyHandler::Delete(http::Request& req, http::Response& res) const {
  auto id = PathID(req, res);
  if (!id) return;
  auto machines = models::MachineRepository(*db_).GetAll();
  // Without the list nobody can tell whether the key is in use, so the request is refused.
  if (!machines) return writeError(res, 500, "failed to fetch machines");
  for (const auto& m : *machines) {
    if (m.SSHKeyID == *id) return writeError(res, 409, "ssh key is in use by machines");
  }

  models::SSHKeyRepository repo(*db_);
  // Read before the delete, because the row alone knows where the files are. A missing row is not
  // refused here; there are then simply no files to remove.
  auto key = repo.GetByID(*id);
  if (!key && !key.error().is(db::kNoRows)) {
    return writeError(res, 500, "failed to fetch ssh key");
  }
  // The row goes first: should the database refuse (a machine took the key
  // meanwhile), the key files must still be there.
  if (!repo.Delete(*id)) return writeError(res, 500, "failed to delete ssh key");
  // `key` may hold the no-rows error at this point, so it is tested before its path is used.
  if (key && !key->PrivateKeyPath.empty()) {
    ::unlink(key->PrivateKeyPath.c_str());
    ::unlink((key->PrivateKeyPath + ".pub").c_str());
  }
  res.WriteHeader(204);
}

void SSHKeyHandler::DownloadPrivate(http::Request& req, http::Response& res) const {
  models::SSHKeyRepository repo(*db_);
  auto key = LoadByPathID(req, res, "ssh key", [&](int64_t id) { return repo.GetByID(id); });
  if (!key) return;
  if (key->PrivateKeyPath.empty()) {
    return writeError(res, 404, "no private key available for this entry");
  }
  // Handed out in OpenSSH's own format, which every OpenSSH client loads
  // (OpenSSH 9 refuses the stored PKCS #8 form); the stored file stays as
  // it is.
  auto bytes = sshmanager::OpenSSHPrivateKeyText(key->PrivateKeyPath, KeyComment(*key));
  if (!bytes) return writeError(res, 500, "failed to read private key");
  auto hash = Sha256Tag(*bytes);
  if (!hash) return writeError(res, 500, "failed to read private key");

  res.headers().Set("Content-Type", "application/octet-stream");
  res.headers().Set("Content-Disposition",
                    "attachment; filename=\"" + PrivateKeyFileName(key->Label) + "\"");
  res.headers().Set("X-Private-Key-Hash", *hash);
  // A secret: no cache may keep a copy.
  res.headers().Set("Cache-Control", "no-store");
  res.WriteHeader(200);
  res.Write(*bytes);
}

void SSHKeyHandler::Register(http::Router& group) const {
  auto self = shared_from_this();
  group.Get("/", Bound(self, &SSHKeyHandler::List));
  group.Post("/", Bound(self, &SSHKeyHandler::Create));
  group.Get("/{id}", Bound(self, &SSHKeyHandler::Get));
  group.Delete("/{id}", Bound(self, &SSHKeyHandler::Delete));
  group.Get("/{id}/private", Bound(self, &SSHKeyHandler::DownloadPrivate));
}

// Captures the configuration by reference, so it must outlive the returned handler. The key is
// asked for on each request, so one failure does not affect later requests.
http::Handler ServerPublicKeyHandler(const config::Config& cfg) {
  return [&cfg](http::Request& /*req*/, http::Response& res) {
    auto line = sshmanager::EnsureServerKey(cfg.SSHDir());
    if (!line) return writeError(res, 500, "failed to load server public key");
    res.headers().Set("Content-Type", "text/plain");
    res.WriteHeader(200);
    res.Write(*line);
  };
}

}  // namespace tidewell::api
