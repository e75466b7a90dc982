// The SSH key endpoints and the server public key over real sockets
// against the real server.
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "sshmanager/keys.h"
#include "support/files.h"
#include "unit/api/inventory_fixture.h"

namespace tidewell::testing {
namespace {

std::string Sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return {reinterpret_cast<char*>(digest), length};
}

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    out += kHex[u >> 4];
    out += kHex[u & 0x0F];
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// An authorized-keys line of an Ed25519 key whose 32 key bytes are all
// `fill`, and its fingerprint computed here from the blob.
struct ImportedKey {
  std::string line;
  std::string fingerprint;
};

ImportedKey MakeImportedKey(char fill, std::string_view comment) {
  std::string blob = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, fill);
  std::string fp = Base64(Sha256(blob));
  while (!fp.empty() && fp.back() == '=') fp.pop_back();
  return {"ssh-ed25519 " + Base64(blob) + " " + std::string(comment), "SHA256:" + fp};
}

class SSHKeysTest : public InventoryTest {
 protected:
  std::string KeysDir() const { return dir_ + "/ssh/keys"; }

  Answer Generate(const std::string& label) {
    return Call("POST", "/api/ssh-keys", Json{{"label", label}, {"generate", true}});
  }

  Json GetKey(int64_t id) {
    Answer a = Call("GET", "/api/ssh-keys/" + std::to_string(id));
    EXPECT_EQ(a.status(), 200) << a.raw.body;
    return a.json;
  }

  int64_t KeyRows() { return QueryInt("SELECT COUNT(*) FROM ssh_keys"); }

  std::string StoredLine(int64_t id) {
    return QueryText("SELECT public_key FROM ssh_keys WHERE id = " + std::to_string(id));
  }
};

TEST_F(SSHKeysTest, GenerateWritesTheKeyFilesAndAnswersWithoutThePrivatePath) {
  Answer a = Generate("deploy");
  ASSERT_EQ(a.status(), 201) << a.raw.body;
  const int64_t id = a.json["id"].get<int64_t>();
  EXPECT_EQ(a.header("Location"), "/api/ssh-keys/" + std::to_string(id));
  EXPECT_EQ(a.header("Content-Type"), "application/json");

  const std::string priv = KeysDir() + "/deploy.key";
  const std::string pub = priv + ".pub";
  EXPECT_EQ(FileMode(KeysDir()), 0700);
  EXPECT_EQ(FileMode(priv), 0600);
  EXPECT_EQ(FileMode(pub), 0644);
  const std::string line = ReadFile(pub);
  EXPECT_TRUE(line.starts_with("ssh-ed25519 ")) << line;
  EXPECT_TRUE(line.ends_with(" deploy")) << line;

  std::vector<std::string> members;
  for (const auto& [key, value] : a.json.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"id", "label", "public_key", "fingerprint", "in_use",
                                               "has_private_key", "created_at"}));
  EXPECT_EQ(a.json["label"], "deploy");
  EXPECT_EQ(a.json["public_key"], line);
  const std::string fingerprint = a.json["fingerprint"].get<std::string>();
  EXPECT_TRUE(fingerprint.starts_with("SHA256:"));
  EXPECT_EQ(fingerprint.size(), 7U + 43U);
  EXPECT_EQ(a.json["in_use"], false);
  EXPECT_EQ(a.json["has_private_key"], true);
  EXPECT_EQ(a.json["created_at"], "");
  EXPECT_EQ(a.raw.body.find(dir_), std::string::npos) << "the private key path left the server";

  Json got = GetKey(id);
  EXPECT_EQ(got["public_key"], line);
  EXPECT_EQ(got["fingerprint"], fingerprint);
  EXPECT_EQ(got["has_private_key"], true);
  EXPECT_TRUE(std::regex_match(got["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << got["created_at"];
  EXPECT_EQ(StoredLine(id), line);
}

TEST_F(SSHKeysTest, GeneratingTheSameLabelTwiceStoresNoSecondRow) {
  ASSERT_EQ(Generate("backup").status(), 201);
  const std::string before = ReadFile(KeysDir() + "/backup.key");
  Answer again = Generate("backup");
  EXPECT_EQ(again.status(), 500);
  EXPECT_EQ(again.raw.body, ErrorBody("generating key: key already exists"));
  EXPECT_EQ(KeyRows(), 1);
  EXPECT_EQ(ReadFile(KeysDir() + "/backup.key"), before);
}

// Files left by a generation that never stored its row (a crash) do not
// block the label: no row names them, so they are replaced.
TEST_F(SSHKeysTest, AStrayPairWithoutARowIsReplaced) {
  std::filesystem::create_directories(KeysDir());
  const std::string priv = KeysDir() + "/backup.key";
  WriteFile(priv, "stray private key");
  WriteFile(priv + ".pub", "stray public key");

  Answer a = Generate("backup");
  ASSERT_EQ(a.status(), 201) << a.raw.body;
  EXPECT_EQ(KeyRows(), 1);
  EXPECT_NE(ReadFile(priv), "stray private key");
  EXPECT_EQ(ReadFile(priv + ".pub"), a.json["public_key"]);
  EXPECT_EQ(FileMode(priv), 0600);
}

TEST_F(SSHKeysTest, RegisteredPublicKeysAreTrimmedAndHaveNoPrivateHalf) {
  const ImportedKey key = MakeImportedKey('\x07', "laptop");
  Answer a = Call("POST", "/api/ssh-keys",
                  Json{{"label", "laptop"}, {"public_key", " \t" + key.line + " \r\n"}});
  ASSERT_EQ(a.status(), 201) << a.raw.body;
  const int64_t id = a.json["id"].get<int64_t>();
  EXPECT_EQ(a.json["public_key"], key.line);
  EXPECT_EQ(a.json["fingerprint"], key.fingerprint);
  EXPECT_EQ(a.json["has_private_key"], false);
  EXPECT_EQ(StoredLine(id), key.line);
  EXPECT_EQ(QueryText("SELECT private_key_path FROM ssh_keys WHERE id = " + std::to_string(id)),
            "");
  // The keys directory is made for registered keys too.
  EXPECT_EQ(FileMode(KeysDir()), 0700);

  Json got = GetKey(id);
  EXPECT_EQ(got["fingerprint"], key.fingerprint);
  EXPECT_EQ(got["has_private_key"], false);

  Answer download = Call("GET", "/api/ssh-keys/" + std::to_string(id) + "/private");
  EXPECT_EQ(download.status(), 404);
  EXPECT_EQ(download.raw.body, ErrorBody("no private key available for this entry"));
}

TEST_F(SSHKeysTest, GenerateIgnoresAGivenPublicKey) {
  Answer a =
      Call("POST", "/api/ssh-keys",
           Json{{"label", "both"}, {"generate", true}, {"public_key", "ssh-ed25519 AAAA x"}});
  ASSERT_EQ(a.status(), 201) << a.raw.body;
  EXPECT_EQ(a.json["has_private_key"], true);
  EXPECT_EQ(a.json["public_key"], ReadFile(KeysDir() + "/both.key.pub"));
}

TEST_F(SSHKeysTest, CreateRefusals) {
  const std::string kBody = "invalid request body";
  const std::string kNothing = "either generate=true or public_key is required";
  const std::string kFormat = "invalid public key format";
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string message;
    bool prefixOnly = false;  // the message is the start of the answer's error
  };
  const std::vector<Case> cases = {
      {"empty body", "", 400, kBody},
      {"array", "[]", 400, kBody},
      {"null", "null", 400, kBody},
      {"label as number", R"({"label":5,"generate":true})", 400, kBody},
      {"generate as text", R"({"label":"k","generate":"true"})", 400, kBody},
      {"generate as number", R"({"label":"k","generate":1})", 400, kBody},
      {"public_key as number", R"({"label":"k","public_key":7})", 400, kBody},
      {"missing label", R"({"generate":true})", 400, "label is required"},
      {"empty label", R"({"label":"","public_key":"ssh-ed25519 AAAA"})", 400, "label is required"},
      {"nothing to create from", R"({"label":"k"})", 400, kNothing},
      {"generate false, empty key", R"({"label":"k","generate":false,"public_key":""})", 400,
       kNothing},
      {"single word", R"({"label":"k","public_key":"ssh-ed25519"})", 400, kFormat},
      {"blanks only", R"({"label":"k","public_key":"   "})", 400, kFormat},
      {"not base64", R"({"label":"k","public_key":"ssh-ed25519 not*base64 c"})", 400, kFormat},
      {"label with a parent step", R"({"label":"../escape","generate":true})", 500,
       "generating key: ", true},
      {"label with a slash", R"({"label":"a/b","generate":true})", 500, "generating key: ", true},
      {"label dot-dot", R"({"label":"..","generate":true})", 500, "generating key: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("POST", "/api/ssh-keys", std::string_view(c.body));
    EXPECT_EQ(a.status(), c.status);
    ASSERT_TRUE(a.json.is_object()) << a.raw.body;
    const std::string error = a.json.value("error", "");
    if (c.prefixOnly) {
      EXPECT_TRUE(error.starts_with(c.message) && error.size() > c.message.size()) << error;
    } else {
      EXPECT_EQ(a.raw.body, ErrorBody(c.message));
    }
    EXPECT_FALSE(a.raw.Header("Location").has_value());
  }
  EXPECT_EQ(KeyRows(), 0);
  EXPECT_EQ(FileMode(dir_ + "/ssh/escape.key"), -1);
  EXPECT_EQ(FileMode(dir_ + "/ssh/keys/a"), -1);
}

TEST_F(SSHKeysTest, KeysDirectoryThatCannotBeMadeIs500) {
  WriteFile(KeysDir(), "not a directory");
  const ImportedKey key = MakeImportedKey('\x01', "x");
  for (const Json& body :
       {Json{{"label", "g"}, {"generate", true}}, Json{{"label", "i"}, {"public_key", key.line}}}) {
    Answer a = Call("POST", "/api/ssh-keys", body);
    EXPECT_EQ(a.status(), 500);
    EXPECT_EQ(a.raw.body, ErrorBody("failed to create keys directory"));
  }
  EXPECT_EQ(KeyRows(), 0);
}

TEST_F(SSHKeysTest, ListIsOrderedByLabel) {
  EXPECT_EQ(Call("GET", "/api/ssh-keys").raw.body, "[]\n");
  const ImportedKey key = MakeImportedKey('\x02', "c");
  // A label of blanks is accepted as it is.
  for (const char* label : {"beta", "alpha", "Alpha", "  "}) {
    CreateOk("/api/ssh-keys", {{"label", label}, {"public_key", key.line}});
  }
  Answer a = Call("GET", "/api/ssh-keys");
  ASSERT_EQ(a.status(), 200);
  std::vector<std::string> labels;
  for (const auto& k : a.json) labels.push_back(k["label"].get<std::string>());
  EXPECT_EQ(labels, (std::vector<std::string>{"  ", "Alpha", "alpha", "beta"}));
  EXPECT_EQ(Call("GET", "/api/ssh-keys/").raw.body, a.raw.body);
}

TEST_F(SSHKeysTest, AKeyInUseCannotBeDeletedUntilTheMachineDropsIt) {
  Answer created = Generate("ops");
  ASSERT_EQ(created.status(), 201);
  const int64_t id = created.json["id"].get<int64_t>();
  const Json machine = {{"name", "m"}, {"host", "h"}, {"port", 22}, {"ssh_key_id", id}};
  const int64_t machineId = CreateOk("/api/machines", machine);
  const std::string priv = KeysDir() + "/ops.key";

  EXPECT_EQ(GetKey(id)["in_use"], true);
  Answer list = Call("GET", "/api/ssh-keys");
  ASSERT_EQ(list.json.size(), 1U);
  EXPECT_EQ(list.json[0]["in_use"], true);

  Answer refused = Call("DELETE", "/api/ssh-keys/" + std::to_string(id));
  EXPECT_EQ(refused.status(), 409);
  EXPECT_EQ(refused.raw.body, ErrorBody("ssh key is in use by machines"));
  EXPECT_EQ(FileMode(priv), 0600);
  EXPECT_EQ(FileMode(priv + ".pub"), 0644);
  EXPECT_EQ(KeyRows(), 1);

  Json dropped = machine;
  dropped.erase("ssh_key_id");
  ASSERT_EQ(Call("PUT", "/api/machines/" + std::to_string(machineId), dropped).status(), 200);
  EXPECT_EQ(GetKey(id)["in_use"], false);

  Answer deleted = Call("DELETE", "/api/ssh-keys/" + std::to_string(id));
  EXPECT_EQ(deleted.status(), 204);
  EXPECT_EQ(deleted.raw.body, "");
  EXPECT_EQ(FileMode(priv), -1);
  EXPECT_EQ(FileMode(priv + ".pub"), -1);
  Answer gone = Call("GET", "/api/ssh-keys/" + std::to_string(id));
  EXPECT_EQ(gone.status(), 404);
  EXPECT_EQ(gone.raw.body, ErrorBody("ssh key not found"));

  EXPECT_EQ(Call("DELETE", "/api/ssh-keys/" + std::to_string(id)).status(), 204);
  EXPECT_EQ(Call("DELETE", "/api/ssh-keys/987654").status(), 204);
}

TEST_F(SSHKeysTest, UnreadableMachinesCountAsNoneButBlockDeletion) {
  Answer created = Generate("k");
  ASSERT_EQ(created.status(), 201);
  const int64_t id = created.json["id"].get<int64_t>();
  CreateOk("/api/machines", {{"name", "m"}, {"host", "h"}, {"port", 22}, {"ssh_key_id", id}});
  Sql("UPDATE machines SET wol_enabled = 2");

  EXPECT_EQ(GetKey(id)["in_use"], false);
  Answer list = Call("GET", "/api/ssh-keys");
  ASSERT_EQ(list.status(), 200);
  EXPECT_EQ(list.json.at(0)["in_use"], false);

  Answer a = Call("DELETE", "/api/ssh-keys/" + std::to_string(id));
  EXPECT_EQ(a.status(), 500);
  EXPECT_EQ(a.raw.body, ErrorBody("failed to fetch machines"));
  EXPECT_EQ(KeyRows(), 1);
  EXPECT_EQ(FileMode(KeysDir() + "/k.key"), 0600);
}

TEST_F(SSHKeysTest, UnreadableKeysAre500) {
  Answer created = Generate("k");
  ASSERT_EQ(created.status(), 201);
  const std::string target = "/api/ssh-keys/" + std::to_string(created.json["id"].get<int64_t>());
  // A key row must hold its creation time.
  Sql("UPDATE ssh_keys SET created_at = NULL");
  ExpectErrors({
      {"GET", "/api/ssh-keys", "", 500, "failed to fetch ssh keys"},
      {"GET", target, "", 500, "failed to fetch ssh key"},
      {"GET", target + "/private", "", 500, "failed to fetch ssh key"},
      // Without its row the key files could not be found again: nothing is
      // deleted.
      {"DELETE", target, "", 500, "failed to fetch ssh key"},
  });
  EXPECT_EQ(KeyRows(), 1);
  EXPECT_EQ(FileMode(KeysDir() + "/k.key"), 0600);
}

TEST_F(SSHKeysTest, ARefusedRowDeletionKeepsTheKeyFiles) {
  Answer created = Generate("kept");
  ASSERT_EQ(created.status(), 201);
  const int64_t id = created.json["id"].get<int64_t>();
  const std::string priv = KeysDir() + "/kept.key";
  // The database refuses the deletion after the handler's own checks.
  Sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON ssh_keys "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Answer a = Call("DELETE", "/api/ssh-keys/" + std::to_string(id));
  EXPECT_EQ(a.status(), 500);
  EXPECT_EQ(a.raw.body, ErrorBody("failed to delete ssh key"));
  EXPECT_EQ(FileMode(priv), 0600);
  EXPECT_EQ(FileMode(priv + ".pub"), 0644);
  EXPECT_EQ(GetKey(id)["has_private_key"], true);
  EXPECT_EQ(Call("GET", "/api/ssh-keys/" + std::to_string(id) + "/private").status(), 200);
}

TEST_F(SSHKeysTest, AGeneratedPairWhoseRowCannotBeStoredIsRemoved) {
  Sql("CREATE TRIGGER refuse_insert BEFORE INSERT ON ssh_keys "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Answer a = Generate("orphan");
  EXPECT_EQ(a.status(), 500);
  EXPECT_EQ(a.raw.body, ErrorBody("failed to store ssh key"));
  EXPECT_EQ(FileMode(KeysDir() + "/orphan.key"), -1);
  EXPECT_EQ(FileMode(KeysDir() + "/orphan.key.pub"), -1);
  // The label is free again once the database takes rows.
  Sql("DROP TRIGGER refuse_insert");
  EXPECT_EQ(Generate("orphan").status(), 201);
}

TEST_F(SSHKeysTest, DownloadFileNameCannotBreakTheHeader) {
  ASSERT_EQ(Generate("src").status(), 201);
  Sql("INSERT INTO ssh_keys (label, private_key_path, public_key) VALUES ("
      "'we\"ird' || char(13, 10) || 'X-Injected: 1\\', '" +
      KeysDir() + "/src.key', 'ssh-ed25519 AAAA')");
  const int64_t id = QueryInt("SELECT MAX(id) FROM ssh_keys");
  Answer a = Call("GET", "/api/ssh-keys/" + std::to_string(id) + "/private");
  ASSERT_EQ(a.status(), 200) << a.raw.body;
  EXPECT_EQ(a.header("Content-Disposition"), "attachment; filename=\"we_ird__X-Injected: 1_.key\"");
  EXPECT_FALSE(a.raw.Header("X-Injected").has_value());
}

TEST_F(SSHKeysTest, DownloadPrivateSendsTheKeyInOpenSSHFormatWithItsHash) {
  Answer created = Generate("deploy");
  ASSERT_EQ(created.status(), 201);
  const int64_t id = created.json["id"].get<int64_t>();
  const std::string file = ReadFile(KeysDir() + "/deploy.key");

  Answer a = Call("GET", "/api/ssh-keys/" + std::to_string(id) + "/private");
  ASSERT_EQ(a.status(), 200) << a.raw.body;
  EXPECT_TRUE(a.raw.body.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n")) << a.raw.body;
  EXPECT_TRUE(a.raw.body.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n")) << a.raw.body;
  // The same key; the stored file stays as it was.
  const std::string downloaded = dir_ + "/downloaded.key";
  WriteFile(downloaded, a.raw.body);
  EXPECT_EQ(sshmanager::PublicKeyFromPrivateKeyFile(downloaded).value_or(""),
            sshmanager::PublicKeyFromPrivateKeyFile(KeysDir() + "/deploy.key").value_or("-"));
  EXPECT_EQ(ReadFile(KeysDir() + "/deploy.key"), file);
  EXPECT_TRUE(file.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(a.header("Content-Disposition"), "attachment; filename=\"deploy.key\"");
  EXPECT_EQ(a.header("X-Private-Key-Hash"), "sha256:" + Hex(Sha256(a.raw.body)));
  EXPECT_EQ(a.header("Cache-Control"), "no-store");

  // The private key appears in no other answer.
  for (const std::string& target :
       {std::string("/api/ssh-keys"), "/api/ssh-keys/" + std::to_string(id)}) {
    Answer other = Call("GET", target);
    for (const std::string& text : {file, a.raw.body}) {
      EXPECT_EQ(other.raw.body.find(text.substr(text.find('\n') + 1, 40)), std::string::npos)
          << target;
    }
    EXPECT_EQ(other.raw.body.find(dir_), std::string::npos) << target;
  }

  Answer missing = Call("GET", "/api/ssh-keys/55555/private");
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.raw.body, ErrorBody("ssh key not found"));

  ASSERT_EQ(std::remove((KeysDir() + "/deploy.key").c_str()), 0);
  Answer unreadable = Call("GET", "/api/ssh-keys/" + std::to_string(id) + "/private");
  EXPECT_EQ(unreadable.status(), 500);
  EXPECT_EQ(unreadable.raw.body, ErrorBody("failed to read private key"));
  EXPECT_EQ(GetKey(id)["has_private_key"], false);
}

TEST_F(SSHKeysTest, ADamagedPublicLineIsRebuiltFromThePrivateKeyAndStored) {
  Answer created = Generate("repair");
  ASSERT_EQ(created.status(), 201);
  const int64_t id = created.json["id"].get<int64_t>();
  const std::string line = created.json["public_key"].get<std::string>();
  const std::string fingerprint = created.json["fingerprint"].get<std::string>();

  // Through Get, then through List.
  for (const std::string& target :
       {"/api/ssh-keys/" + std::to_string(id), std::string("/api/ssh-keys")}) {
    SCOPED_TRACE(target);
    Sql("UPDATE ssh_keys SET public_key = 'ssh-ed25519' WHERE id = " + std::to_string(id));
    Answer a = Call("GET", target);
    ASSERT_EQ(a.status(), 200) << a.raw.body;
    const Json key = a.json.is_array() ? a.json.at(0) : a.json;
    EXPECT_EQ(key["public_key"], line);
    EXPECT_EQ(key["fingerprint"], fingerprint);
    EXPECT_EQ(StoredLine(id), line);
  }
}

TEST_F(SSHKeysTest, ADamagedLineWithoutASoundPrivateKeyIsShownAsStored) {
  const std::string junk = KeysDir() + "/junk.key";
  ASSERT_EQ(Generate("setup").status(), 201);  // makes the keys directory
  WriteFile(junk, "not a key");
  struct Case {
    std::string name;
    std::string privatePath;
    bool hasPrivateKey;
  };
  const std::vector<Case> cases = {
      {"no private file", KeysDir() + "/nowhere.key", false},
      {"private file that is no key", junk, true},
      {"registered key", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("INSERT INTO ssh_keys (label, private_key_path, public_key) VALUES ('broken', '" +
        c.privatePath + "', 'ssh-ed25519 %%%')");
    const int64_t id = QueryInt("SELECT MAX(id) FROM ssh_keys");
    Json key = GetKey(id);
    EXPECT_EQ(key["public_key"], "ssh-ed25519 %%%");
    EXPECT_EQ(key["fingerprint"], "");
    EXPECT_EQ(key["has_private_key"], c.hasPrivateKey);
    EXPECT_EQ(StoredLine(id), "ssh-ed25519 %%%");
  }
}

TEST_F(SSHKeysTest, ServerPublicKeyIsTheServersPublicFile) {
  Answer a = Call("GET", "/api/settings/pubkey");
  ASSERT_EQ(a.status(), 200) << a.raw.body;
  EXPECT_EQ(a.header("Content-Type"), "text/plain");
  const std::string file = ReadFile(dir_ + "/ssh/id_ed25519.pub");
  EXPECT_EQ(a.raw.body, file);
  EXPECT_TRUE(file.starts_with("ssh-ed25519 ")) << file;
  EXPECT_TRUE(file.ends_with(" tidewell")) << file;
  EXPECT_EQ(FileMode(dir_ + "/ssh/id_ed25519"), 0600);

  // Asked again, the same key.
  EXPECT_EQ(Call("GET", "/api/settings/pubkey").raw.body, file);
}

TEST_F(SSHKeysTest, ServerPublicKeyThatCannotBeReadIsReportedAsAFailure) {
  // A private key without its public file cannot be shown.
  ASSERT_EQ(Call("GET", "/api/settings/pubkey").status(), 200);
  ASSERT_EQ(std::remove((dir_ + "/ssh/id_ed25519.pub").c_str()), 0);
  Answer a = Call("GET", "/api/settings/pubkey");
  EXPECT_EQ(a.status(), 500);
  EXPECT_EQ(a.raw.body, ErrorBody("failed to load server public key"));
}

}  // namespace
}  // namespace tidewell::testing
