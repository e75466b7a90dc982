#include "syncengine/rsync_runner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/thread.h"
#include "sshmanager/keys.h"
#include "support/env.h"
#include "support/eventually.h"
#include "support/fake_rsync.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "syncengine/child_process.h"

namespace tidewell::syncengine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeRsync;
using ::testing::HasSubstr;
using testing::PathPrefix;
using testing::ReadFile;
using testing::ScratchDir;
using ::testing::StartsWith;
using testing::WriteFile;

RsyncConfig Pair(std::string flags, std::vector<std::string> excludes, std::string direction) {
  RsyncConfig c;
  c.RsyncFlags = std::move(flags);
  c.Excludes = std::move(excludes);
  c.Direction = std::move(direction);
  c.Source = "/src/";
  c.Dest = "bob@host:/dst";
  return c;
}

TEST(BuildArgsTest, Cases) {
  struct Case {
    std::string name;
    RsyncConfig cfg;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"defaults", Pair("-aP", {}, "push"), {"-aP", "/src/", "bob@host:/dst"}},
      {"white-space runs",
       Pair("  -a \t-v\n\n--progress  ", {}, "push"),
       {"-a", "-v", "--progress", "/src/", "bob@host:/dst"}},
      {"quoted value still split",
       Pair("--rsh=\"a b\"", {}, "push"),
       {"--rsh=\"a", "b\"", "/src/", "bob@host:/dst"}},
      {"no flags", Pair("", {}, "push"), {"/src/", "bob@host:/dst"}},
      {"excludes in order",
       Pair("-a", {"*.tmp", "cache dir/", "-x"}, "push"),
       {"-a", "--exclude=*.tmp", "--exclude=cache dir/", "--exclude=-x", "/src/", "bob@host:/dst"}},
      {"pull swaps operands", Pair("-a", {}, "pull"), {"-a", "bob@host:/dst", "/src/"}},
      {"mirror deletes after excludes",
       Pair("-a", {"x"}, "mirror"),
       {"-a", "--exclude=x", "--delete", "/src/", "bob@host:/dst"}},
      {"other direction is push", Pair("-a", {}, "Pull"), {"-a", "/src/", "bob@host:/dst"}},
      {"extra words after --delete, before the operands",
       [] {
         RsyncConfig c = Pair("-a", {"x"}, "mirror");
         c.ExtraArgs = {"--link-dest=/b/with space", "--delete"};
         return c;
       }(),
       {"-a", "--exclude=x", "--delete", "--link-dest=/b/with space", "--delete", "/src/",
        "bob@host:/dst"}},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildArgs(c.cfg), c.want) << c.name;
}

TEST(RemoteShellTest, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string word;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"/var/lib/tw/ssh/id_ed25519", "/var/lib/tw/ssh/id_ed25519"},
      {"/a-b_c/+d,e:f@g=h.key", "/a-b_c/+d,e:f@g=h.key"},
      {"/data dir/ssh/id", "'/data dir/ssh/id'"},
      {"/x/-o ProxyCommand=evil", "'/x/-o ProxyCommand=evil'"},
      {"/it's/key", "\"/it's/key\""},
      {"/a\"b'c", "\"/a\"\"b'c\""},
      {"/a\"b", "'/a\"b'"},
      {"", "''"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteRemoteShellWord(c.word), c.quoted) << c.word;

  EXPECT_EQ(RemoteShellCommand("/d/ssh/id_ed25519", "/d/ssh//"),
            "ssh -i /d/ssh/id_ed25519 -o StrictHostKeyChecking=accept-new -o "
            "UserKnownHostsFile=/d/ssh/known_hosts");
  EXPECT_EQ(RemoteShellCommand("/my data/ssh/k", "/my data/ssh"),
            "ssh -i '/my data/ssh/k' -o StrictHostKeyChecking=accept-new -o "
            "UserKnownHostsFile='\"/my data/ssh/known_hosts\"'");
}

TEST(RemoteShellTest, PortOtherThan22IsPassedToSsh) {
  const std::string standard =
      "ssh -i /d/ssh/k -o StrictHostKeyChecking=accept-new -o "
      "UserKnownHostsFile=/d/ssh/known_hosts";
  EXPECT_EQ(RemoteShellCommand("/d/ssh/k", "/d/ssh"), standard);
  EXPECT_EQ(RemoteShellCommand("/d/ssh/k", "/d/ssh", 22), standard);
  EXPECT_EQ(RemoteShellCommand("/d/ssh/k", "/d/ssh", 2222), standard + " -p 2222");

  FakeRsync fake;
  ScratchDir sshDir{"tw-ssh-"};
  RsyncConfig cfg = Pair("-a", {}, "push");
  cfg.RemotePort = 2200;
  ASSERT_TRUE(RsyncRunner(sshDir.path(), sshDir / "k").Run({}, cfg, nullptr));
  auto args = fake.Args();
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[1], RemoteShellCommand(sshDir / "k", sshDir.path(), 2200));
}

TEST(RemoteShellTest, QuotesOptionPathsForSsh) {
  struct Case {
    std::string path;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"/d/ssh/known_hosts", "/d/ssh/known_hosts"},
      {"/my data/known_hosts", "\"/my data/known_hosts\""},
      {"/it's/kh", "\"/it's/kh\""},
      {"/a\"b\\c/kh", "\"/a\\\"b\\\\c/kh\""},
      {"/50%/kh", "\"/50%%/kh\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteSshOptionPath(c.path), c.quoted) << c.path;
}

// The real rsync splits its -e text and starts "ssh" from PATH: a fake ssh
// there shows which arguments the quoting produces.
TEST(RemoteShellTest, RealRsyncPassesQuotedPathsToSshUnchanged) {
  ScratchDir bin("tw-fake-ssh-");
  WriteFile(bin / "ssh",
            "#!/bin/bash\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/args\"\nexit 255\n");
  chmod((bin / "ssh").c_str(), 0755);
  PathPrefix path(bin.path());

  struct Case {
    std::string sshDir, key;
  };
  const std::vector<Case> cases = {
      {"/plain/ssh", "/plain/ssh/id_ed25519"},
      {"/with blank/ssh", "/with blank/ssh/id_ed25519"},
      {"/it's here/ssh", "/it's here/ssh/id_ed25519"},
      {"/both \"'/ssh", "/both \"'/ssh/id_ed25519"},
      {"/-o Evil=yes/ssh", "/-o Evil=yes/ssh/-o ProxyCommand=x"},
      {"/back\\slash/ssh", "/back\\slash/ssh/key"},
      {"/50% full/ssh", "/plain/key"},
  };
  for (const Case& c : cases) {
    RsyncRunner runner(c.sshDir, c.key);
    auto res = runner.Run({}, Pair("-a", {}, "push"), nullptr);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_NE(res->ExitCode, 0);
    std::string raw = ReadFile(bin / "args");
    std::vector<std::string> args;
    for (size_t start = 0, i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\0') {
        args.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    }
    ASSERT_GE(args.size(), 6u) << c.sshDir;
    // The known-hosts value is still quoted for ssh's own option parser.
    EXPECT_THAT(std::vector<std::string>(args.begin(), args.begin() + 6),
                ElementsAre("-i", c.key, "-o", "StrictHostKeyChecking=accept-new", "-o",
                            "UserKnownHostsFile=" + QuoteSshOptionPath(c.sshDir + "/known_hosts")))
        << c.sshDir;
  }
}

class RunnerTest : public ::testing::Test {
 protected:
  // Runs with a handler that records entries and acknowledges each one.
  Result<RsyncResult> RunRecording(const RsyncRunner& runner, std::stop_token stop = {}) {
    return runner.Run(stop, Pair("-aP", {}, "push"),
                      [&](std::string_view stream, std::string_view entry) {
                        entries.emplace_back(std::string(stream), std::string(entry));
                        fake.Ack();
                      });
  }

  FakeRsync fake;
  ScratchDir sshDir{"tw-ssh-"};
  std::vector<std::pair<std::string, std::string>> entries;
};

TEST_F(RunnerTest, PathsSshWouldExpandAreRefused) {
  struct Case {
    std::string sshDir, key;
  };
  const std::vector<Case> cases = {
      {"/d/ssh", "/d/ssh/50%.key"},
      {"/d/ssh", "/d/${HOME}/key"},
      {"/d/${HOME}/ssh", "/d/key"},
  };
  for (const Case& c : cases) {
    RsyncRunner runner(c.sshDir, c.key);
    auto res = runner.Run({}, Pair("-a", {}, "push"), nullptr);
    ASSERT_FALSE(res) << c.key;
    EXPECT_THAT(res.error().message(), StartsWith("starting rsync: path not usable by ssh"));
  }
  EXPECT_FALSE(std::filesystem::exists(fake.File("bin/args")));
}

TEST_F(RunnerTest, CommandLineWithKey) {
  RsyncRunner runner(sshDir.path() + "/", sshDir / "missing_key");
  ASSERT_TRUE(RunRecording(runner));
  EXPECT_THAT(fake.Args(), ElementsAre("-e",
                                       "ssh -i " + sshDir.path() +
                                           "/missing_key -o StrictHostKeyChecking=accept-new -o "
                                           "UserKnownHostsFile=" +
                                           sshDir.path() + "/known_hosts",
                                       "-aP", "/src/", "bob@host:/dst"));
}

TEST_F(RunnerTest, CommandLineWithoutKey) {
  RsyncRunner runner(sshDir.path(), "");
  auto cfg = Pair("-a --stats", {"*.o"}, "mirror");
  ASSERT_TRUE(runner.Run({}, cfg, nullptr));
  EXPECT_THAT(fake.Args(), ElementsAreArray(BuildArgs(cfg)));
}

TEST_F(RunnerTest, ChildGetsOnlyTheStandardStreams) {
  // A descriptor the server holds without close-on-exec, like a socket.
  int devnull = open("/dev/null", O_RDONLY);
  ASSERT_GE(devnull, 0);
  int inherited = fcntl(devnull, F_DUPFD, 97);  // clear of bash's own low descriptors
  close(devnull);
  ASSERT_GE(inherited, 97);
  fake.SetScenario("for fd in /proc/$$/fd/*; do out \"${fd##*/} \"; done\n");
  RsyncRunner runner(sshDir.path(), "");
  auto res = runner.Run({}, Pair("-a", {}, "push"), nullptr);
  close(inherited);
  ASSERT_TRUE(res) << res.error().message();
  std::set<std::string> fds;
  std::istringstream words(res->Stdout);
  for (std::string w; words >> w;) fds.insert(w);
  EXPECT_EQ(fds.count(std::to_string(inherited)), 0u) << res->Stdout;
  EXPECT_EQ(fds.count("1"), 1u) << res->Stdout;
}

// A reader thread the system refuses ends the run with an error; rsync,
// which would block on a full pipe or sleep on, is killed, and the reader
// that did start is joined.
TEST_F(RunnerTest, AReaderThatCannotStartEndsTheRunAndKillsRsync) {
  fake.SetScenario("out 'started\\n'\nsleep 1000\n");
  RsyncRunner runner(sshDir.path(), "");
  for (const auto& [after, name] :
       {std::pair{0, "rsync stdout reader"}, std::pair{1, "rsync stderr reader"}}) {
    SCOPED_TRACE(name);
    FailThreadStartsForTesting(1, after);
    auto res = runner.Run({}, Pair("-a", {}, "push"), nullptr);
    FailThreadStartsForTesting(0);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(), std::string("starting rsync: starting the ") + name +
                                         " thread: resource temporarily unavailable");
  }
}

TEST_F(RunnerTest, EntriesAreReadBlocksWithoutTrailingLineEnds) {
  const std::string ack = fake.AckFile();
  fake.SetScenario("out 'one\\ntwo\\n'; await_lines " + ack + " 1\n" +
                   "out 'progress 1%\\r'; await_lines " + ack + " 2\n" +
                   "err 'warn\\r\\n'; await_lines " + ack + " 3\n" +
                   "out 'a\\rb\\n'; await_lines " + ack + " 4\n" + "out '\\r\\n\\r\\n'\n");
  RsyncRunner runner(sshDir.path(), "");
  auto res = RunRecording(runner);
  ASSERT_TRUE(res) << res.error().message();
  using E = std::pair<std::string, std::string>;
  EXPECT_THAT(entries, ElementsAre(E{"stdout", "one\ntwo"}, E{"stdout", "progress 1%"},
                                   E{"stderr", "warn"}, E{"stdout", "a\rb"}));
  EXPECT_EQ(res->Stdout, "one\ntwo\nprogress 1%\na\rb");
  EXPECT_EQ(res->Stderr, "warn");
  EXPECT_EQ(res->ExitCode, 0);
}

TEST_F(RunnerTest, LongLineArrivesInBlocksOfAtMost4096) {
  fake.SetScenario("out \"$(head -c 10000 /dev/zero | tr '\\0' x)\"\n");
  RsyncRunner runner(sshDir.path(), "");
  auto res = RunRecording(runner);
  ASSERT_TRUE(res);
  ASSERT_GE(entries.size(), 3u);
  std::string joined;
  for (const auto& [stream, entry] : entries) {
    EXPECT_LE(entry.size(), 4096u);
    joined += entry;
  }
  EXPECT_EQ(joined, std::string(10000, 'x'));
}

TEST_F(RunnerTest, StatsComeFromStdout) {
  fake.SetScenario(
      "out 'sent 1,234 bytes  received 56 bytes  100.00 bytes/sec\\n"
      "total size is 10,240  speedup is 8.30\\n'\n"
      "err 'sent 9 bytes\\n'\n");
  RsyncRunner runner(sshDir.path(), "");
  auto res = RunRecording(runner);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Stats, (RsyncStats{.SentBytes = 1234, .ReceivedBytes = 56, .TotalSize = 10240}));
}

TEST_F(RunnerTest, ResultKeepsOnlyTheEndOfALongOutput) {
  // About 3 MiB of file lines (each read block one entry), then the summary.
  fake.SetScenario(
      "seq 1 300000 | sed 's/^/photos\\/IMG_/'\n"
      "out 'sent 1,234 bytes  received 56 bytes\\ntotal size is 789\\n'\n"
      "err 'warning one\\n'\n");
  size_t handed = 0;
  std::string lastEntry;
  RsyncRunner runner(sshDir.path(), "");
  auto res =
      runner.Run({}, Pair("-a", {}, "push"), [&](std::string_view stream, std::string_view entry) {
        if (stream == "stdout") {
          handed += entry.size();
          lastEntry = entry;
        }
      });
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_GT(handed, size_t{2} << 20) << "every entry reaches the handler";
  EXPECT_LE(res->Stdout.size(), kOutputTail);
  EXPECT_GT(res->Stdout.size(), kOutputTail / 2);
  EXPECT_THAT(res->Stdout, StartsWith("photos/IMG_")) << "the tail starts at a line";
  EXPECT_THAT(res->Stdout, ::testing::EndsWith("total size is 789"));
  EXPECT_EQ(res->Stats.SentBytes, 1234);
  EXPECT_EQ(res->Stats.ReceivedBytes, 56);
  EXPECT_EQ(res->Stats.TotalSize, 789);
  EXPECT_EQ(res->Stderr, "warning one");
}

TEST_F(RunnerTest, ExitCodes) {
  struct Case {
    std::string scenario;
    int code;
  };
  const std::vector<Case> cases = {
      {"", 0}, {"exit 23", 23}, {"exit 255", 255}, {"kill -TERM $$", -1}, {"kill -KILL $$", -1}};
  RsyncRunner runner(sshDir.path(), "");
  for (const Case& c : cases) {
    fake.SetScenario(c.scenario);
    auto res = runner.Run({}, Pair("-a", {}, "push"), nullptr);
    ASSERT_TRUE(res) << c.scenario;
    EXPECT_EQ(res->ExitCode, c.code) << c.scenario;
  }
}

TEST_F(RunnerTest, ChildHasEmptyInputAndASessionOfItsOwn) {
  // Field 6 of /proc/<pid>/stat is the session id, field 7 the terminal.
  fake.SetScenario(
      "read -r -a stat < /proc/$$/stat\n"
      "echo \"stdin=$(readlink /proc/self/fd/0) input=[$(cat)] "
      "own_session=$([ \"${stat[5]}\" = $$ ] && echo yes) tty=${stat[6]}\"");
  RsyncRunner runner(sshDir.path(), "");
  auto res = runner.Run({}, Pair("-a", {}, "push"), nullptr);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Stdout, "stdin=/dev/null input=[] own_session=yes tty=0");
}

TEST_F(RunnerTest, CancelKillsRsyncAndWhatItStarted) {
  // A child that keeps the output pipes open must die with rsync, or the
  // readers would never see the end of their streams.
  fake.SetScenario("sleep 1000 & out 'started\\n'; wait");
  RsyncRunner runner(sshDir.path(), "");
  std::stop_source stop;
  auto res = runner.Run(stop.get_token(), Pair("-a", {}, "push"),
                        [&](std::string_view, std::string_view entry) {
                          if (entry == "started") stop.request_stop();
                        });
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->ExitCode, -1);
  EXPECT_EQ(res->Stdout, "started");
}

TEST_F(RunnerTest, AlreadyCancelledDoesNotStart) {
  RsyncRunner runner(sshDir.path(), "");
  std::stop_source stop;
  stop.request_stop();
  auto res = runner.Run(stop.get_token(), Pair("-a", {}, "push"), nullptr);
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().message(), StartsWith("starting rsync: "));
  EXPECT_TRUE(res.error().is(kCancelled));
  EXPECT_FALSE(std::filesystem::exists(fake.File("bin/args")));
}

// What a crash of the server looks like to the child: the thread that
// started it is gone (here the thread ends; a killed process ends them all).
TEST(ChildProcessTest, DiesWithTheThreadThatStartedIt) {
  std::optional<ChildProcess> child;
  std::thread([&] {
    auto started = ChildProcess::Start({"sleep", "1000"});
    ASSERT_TRUE(started) << started.error().message();
    child.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(child);
  EXPECT_TRUE(testing::Eventually([&] { return child->HasExited(); }));
  EXPECT_EQ(child->Wait(), -1) << "ended by a signal";
}

TEST(RunnerMissingTest, RsyncNotOnPath) {
  ScratchDir empty("tw-empty-path-");
  PathPrefix path(empty.path(), /*keepRest=*/false);
  RsyncRunner runner(empty.path(), "");
  auto res = runner.Run({}, Pair("-a", {}, "push"), nullptr);
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().message(), StartsWith("starting rsync: "));
}

TEST_F(RunnerTest, HandlerCallsNeverOverlap) {
  fake.SetScenario(
      "for i in $(seq 300); do out \"o$i\\n\"; done &\n"
      "for i in $(seq 300); do err \"e$i\\n\"; done\n"
      "wait\n");
  RsyncRunner runner(sshDir.path(), "");
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::mutex seenMu;
  std::vector<std::string> out, err;
  auto res = runner.Run({}, Pair("-a", {}, "push"), [&](std::string_view s, std::string_view e) {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
    {
      std::lock_guard lock(seenMu);
      (s == "stdout" ? out : err).emplace_back(e);
    }
    inside.fetch_sub(1);
  });
  ASSERT_TRUE(res);
  EXPECT_EQ(overlaps.load(), 0);
  // Entries of one stream come in read order: their concatenation is the
  // stream's text.
  std::string outText, expected;
  for (const std::string& e : out) outText += e + "\n";
  for (int i = 1; i <= 300; ++i) expected += "o" + std::to_string(i) + "\n";
  EXPECT_EQ(outText, expected);
}

}  // namespace
}  // namespace tidewell::syncengine

namespace tidewell::syncengine {
namespace {

// The path after -i in the remote-shell command the fake received.
std::string KeyArgument(const std::vector<std::string>& args) {
  if (args.size() < 2) return {};
  std::string_view cmd = args[1];
  cmd.remove_prefix(std::string_view("ssh -i ").size());
  return std::string(cmd.substr(0, cmd.find(' ')));
}

TEST_F(RunnerTest, Pkcs8KeyGoesToSshAsTemporaryOpenSSHCopy) {
  auto pair = sshmanager::GenerateKeyPair("k", sshDir / "keys");
  ASSERT_TRUE(pair) << pair.error().message();
  const std::string original = ReadFile(pair->privateKeyPath);
  ASSERT_THAT(original, StartsWith("-----BEGIN PRIVATE KEY-----"));

  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "finished");
    // The fake copies the key it was given and notes its mode.
    fake.SetScenario(
        "set -- $2; cp \"$3\" \"$here/keycopy\"; stat -c %a \"$3\" > \"$here/keymode\"\n" +
        std::string(cancel ? "out 'started\\n'; sleep 1000\n" : ""));
    RsyncRunner runner(sshDir.path(), pair->privateKeyPath);
    std::stop_source stop;
    auto res = runner.Run(stop.get_token(), Pair("-a", {}, "push"),
                          [&](std::string_view, std::string_view) { stop.request_stop(); });
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->ExitCode, cancel ? -1 : 0);

    const std::string used = KeyArgument(fake.Args());
    EXPECT_THAT(used, StartsWith(sshDir.path() + "/"));
    EXPECT_NE(used, pair->privateKeyPath);
    EXPECT_FALSE(std::filesystem::exists(used)) << "temporary key left behind: " << used;
    EXPECT_THAT(ReadFile(fake.File("bin/keycopy")),
                StartsWith("-----BEGIN OPENSSH PRIVATE KEY-----"));
    EXPECT_EQ(ReadFile(fake.File("bin/keymode")), "600\n");
    EXPECT_EQ(ReadFile(pair->privateKeyPath), original);
  }
}

TEST_F(RunnerTest, OpenSSHKeyIsPassedAsItIs) {
  auto pair = sshmanager::GenerateKeyPair("k", sshDir / "keys");
  ASSERT_TRUE(pair);
  const std::string openssh = sshDir / "openssh_key";
  ASSERT_TRUE(sshmanager::WriteOpenSSHPrivateKey(pair->privateKeyPath, openssh));
  RsyncRunner runner(sshDir.path(), openssh);
  ASSERT_TRUE(runner.Run({}, Pair("-a", {}, "push"), nullptr));
  EXPECT_EQ(KeyArgument(fake.Args()), openssh);
}

TEST_F(RunnerTest, BrokenPkcs8KeyIsAStartError) {
  const std::string key = sshDir / "broken";
  WriteFile(key, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  RsyncRunner runner(sshDir.path(), key);
  auto res = runner.Run({}, Pair("-a", {}, "push"), nullptr);
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().message(), StartsWith("starting rsync: preparing ssh key: "));
  EXPECT_FALSE(std::filesystem::exists(fake.File("bin/args")));
  for (const auto& entry : std::filesystem::directory_iterator(sshDir.path())) {
    EXPECT_EQ(entry.path().filename(), "broken");
  }
}

}  // namespace
}  // namespace tidewell::syncengine
