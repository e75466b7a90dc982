// What a run does with stored values that must not reach rsync's command
// line as they are: unsafe rows fail without starting rsync, and a key
// without a private file is replaced by the server key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/sshkey.h"
#include "syncengine/rsync_runner.h"
#include "unit/syncengine/engine_fixture.h"

namespace tidewell::syncengine::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class EngineCommandFieldsTest : public EngineTest {
 protected:
  bool RsyncStarted() const { return std::filesystem::exists(fake_.File("bin/args")); }

  struct KeyedPair {
    int64_t pair, key;
  };
  // A pair from the server to a machine that signs in with a stored key of
  // `label` whose private file is at `privatePath` ("" for an imported key).
  KeyedPair PairToMachineWithKey(const std::string& label, const std::string& privatePath) {
    models::Machine m = Machine("tw", "127.0.0.1");
    const int64_t key = tidewell::testing::OkValue(
        models::SSHKeyRepository(db()).Create(label, privatePath, "ssh-ed25519 x"));
    m.SSHKeyID = key;
    models::SyncPair p;
    p.SourcePath = "/from";
    p.DestPath = "/to";
    p.DestMachineID = AddMachine(m);
    return {.pair = AddPair(p), .key = key};
  }

  models::Machine Machine(const std::string& user, const std::string& host) {
    models::Machine m;
    m.Name = "nas";
    m.SSHUser = user;
    m.Host = host;
    return m;
  }
};

// Rows written before the API refused these values (or behind its back).
TEST_F(EngineCommandFieldsTest, UnsafeStoredRowsFailTheirRunWithoutStartingRsync) {
  struct Case {
    std::string flags = "-aP";
    std::string sourcePath = "/from";
    std::string destPath = "/to";
    std::optional<models::Machine> dest = std::nullopt;
    std::string message;
  };
  const std::vector<Case> cases = {
      {.flags = "-a --rsh=sh", .message = R"(rsync_flags must not hold "--rsh=sh")"},
      {.flags = "-avessh", .message = "it sets the remote shell"},
      {.flags = "--log-file=/tmp/x", .message = "it sets a log file"},
      {.sourcePath = "-x", .message = R"(source_path must not begin with "-")"},
      {.sourcePath = "h:/x", .message = "source_path on the server"},
      {.dest = Machine("tw", "-oProxyCommand=sh"), .message = "machine nas: host must not begin"},
      {.dest = Machine("-oX", "127.0.0.1"), .message = "machine nas: ssh_user must not begin"},
      {.flags = "-a --old-args", .message = "it sets shell parsing of remote paths"},
      {.destPath = "/x;touch /tmp/p",
       .dest = Machine("tw", "127.0.0.1"),
       .message = "dest_path on a machine must not hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    models::SyncPair p;
    p.RsyncFlags = c.flags;
    p.SourcePath = c.sourcePath;
    p.DestPath = c.destPath;
    if (c.dest) p.DestMachineID = AddMachine(*c.dest);
    const int64_t pair = AddPair(p);
    const int64_t job = NewJob(pair);
    Subscription sub = engine().SubscribeJob(job);

    auto run = engine().Run({}, job, pair);
    ASSERT_FALSE(run);
    EXPECT_THAT(run.error().message(), StartsWith("rsync error: refusing to start rsync: "));
    models::Job j = GetJob(job);
    EXPECT_EQ(j.Status, "failed");
    EXPECT_EQ(j.ErrorCode, "rsync_error");
    ASSERT_TRUE(j.ErrorMessage);
    EXPECT_THAT(*j.ErrorMessage, StartsWith("refusing to start rsync: "));
    EXPECT_THAT(*j.ErrorMessage, HasSubstr(c.message));
    std::vector<Event> events = EventsUntilClosed(sub);
    EXPECT_EQ(StatusValues(events), (std::vector<std::string>{"waking_up", "failed"}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Line, *j.ErrorMessage);
    EXPECT_FALSE(RsyncStarted());
  }
}

// An imported key has only its public half here: the run uses the server key
// and still passes the remote-shell option, so ssh never falls back to the
// OS account's identities and known hosts.
TEST_F(EngineCommandFieldsTest, KeyWithoutPrivateFileRunsWithTheServerKey) {
  const int64_t pair = PairToMachineWithKey("laptop", "").pair;

  auto run = engine().Run({}, NewJob(pair), pair);
  ASSERT_TRUE(run) << run.error().message();
  auto args = fake_.Args();
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "-e");
  EXPECT_EQ(args[1], RemoteShellCommand(cfg().SSHDir() + "/id_ed25519", cfg().SSHDir()));
  auto warned = logs_.WithMsg("failed to resolve SSH key, using server key");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_THAT(warned[0].dump(), HasSubstr("has no private key file"));
}

// A generated key whose private file has gone (or cannot be read) since it
// was made: ssh would only warn about its -i and sign in with the OS
// account's identities, so the run uses the server key and says why.
TEST_F(EngineCommandFieldsTest, GeneratedKeyWithoutAReadablePrivateFileRunsWithTheServerKey) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> arrange;
    bool usable;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"readable", [](const std::string& p) { tidewell::testing::WriteFile(p, "key"); }, true, ""},
      {"missing", [](const std::string&) {}, false, "no such file or directory"},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, false,
       "is not a regular file"},
      {"unreadable",
       [](const std::string& p) {
         tidewell::testing::WriteFile(p, "key");
         std::filesystem::permissions(p, std::filesystem::perms::none);
       },
       false, "permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Root reads a file whatever its mode.
    if (c.name == "unreadable" && geteuid() == 0) continue;
    const std::string path = data_ / ("key-" + std::to_string(&c - cases.data()));
    c.arrange(path);
    const auto [pair, key] = PairToMachineWithKey("backup key", path);
    const size_t warnedBefore =
        logs_.WithMsg("ssh key private file unusable, using server key").size();

    const int64_t job = NewJob(pair);
    auto run = engine().Run({}, job, pair);
    ASSERT_TRUE(run) << run.error().message();
    auto args = fake_.Args();
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[1],
              RemoteShellCommand(c.usable ? path : cfg().SSHDir() + "/id_ed25519", cfg().SSHDir()));
    auto warned = logs_.WithMsg("ssh key private file unusable, using server key");
    if (c.usable) {
      EXPECT_EQ(warned.size(), warnedBefore);
      continue;
    }
    ASSERT_EQ(warned.size(), warnedBefore + 1);
    const Json& w = warned.back();
    EXPECT_EQ(w["level"], "WARN");
    EXPECT_EQ(w["job_id"], job);
    EXPECT_EQ(w["ssh_key_id"], key);
    EXPECT_EQ(w["label"], "backup key");
    EXPECT_EQ(w["path"], path);
    EXPECT_THAT(w["error"].get<std::string>(), HasSubstr(c.error));
  }
}

}  // namespace
}  // namespace tidewell::syncengine::testing
