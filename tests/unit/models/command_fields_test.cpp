/*
 * Pins down which rsync flags, users, hosts and paths the field checks accept, and what their
 * refusals say. Tables run a check row by row and compare the result, with part of the message
 * where it is a refusal. CheckTransferFields is then tried on a whole pair with its machines,
 * where the message should also tell which field or machine is meant. FlagsMayDelete gives a plain
 * yes or no instead, and leans to yes when the flags are doubtful.
 */
#include "models/command_fields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::models {
namespace {

using ::testing::HasSubstr;

// One rsync_flags text and a part of the refusal's message ("" = accepted).
struct FlagsCase {
  std::string flags;
  std::string refusal;
};

TEST(CheckRsyncFlagsTest, OptionInjectionTable) {
  // Whether a letter is an option or a value depends on the letters before it: in -Tessh the T
  // takes the rest as its value, but in -vessh the v takes none, so e is read as the remote shell.
  // Long names match by prefix: --log-fil is refused like --log-file, while --log-file-f can only
  // mean --log-file-format and passes. A word without a dash passes only as the value of the
  // option before it, so `--timeout 30` is accepted and `--progress 30` is not. A word with a dash
  // is checked even there, as in `-f -e`.
  const std::vector<FlagsCase> cases = {
      // Accepted: the stored default, usual options, values in both forms.
      {"-aP", ""},
      {"", ""},
      {"  -a \t-v\n--progress  ", ""},
      {"-avz --delete --info=progress2 --chmod=D755,F644", ""},
      {"--timeout 30 --bwlimit=1000 --exclude .git", ""},
      {"-avf merge-rules", ""},
      {"-Tessh", ""},
      {"-B 1024", ""},
      {"--log-file-format=%i", ""},
      {"--log-file-f=x", ""},
      {"--out-format=%n --partial-dir=.part --no-inc-recursive", ""},
      // The remote shell in every spelling.
      {"-e", "\"-e\": it sets the remote shell"},
      {"-e ssh", "remote shell"},
      {"-e=sh", "remote shell"},
      {"-essh", "remote shell"},
      {"-ave", "\"-ave\": it sets the remote shell"},
      {"-a -vessh", "remote shell"},
      {"-f -e", "remote shell"},
      {"--rsh", "remote shell"},
      {"--rsh=sh", "\"--rsh=sh\": it sets the remote shell"},
      {"--rsh=", "remote shell"},
      {"--rs=sh", "remote shell"},
      {"--r", "remote shell"},
      // The remote program, remote options, log, batch, daemon, server.
      {"--rsync-path=touch /tmp/x", "remote rsync program"},
      {"--rsync-p=x", "remote rsync program"},
      {"-M--log-file=/tmp/x", "options of the remote side"},
      {"-aM", "options of the remote side"},
      {"--remote-option=--rsh=sh", "options of the remote side"},
      {"--log-file=/home/tw/.bashrc", "a log file"},
      {"--log-file /tmp/x", "a log file"},
      {"--log-fil=x", "a log file"},
      {"--write-batch=b", "a batch file"},
      {"--only-write-batch=b", "a batch file"},
      {"--read-batch=b", "a batch file"},
      {"--read-batch", "a batch file"},
      {"--config=/tmp/rsyncd.conf", "daemon mode"},
      {"--daemon", "daemon mode"},
      {"--dparam=x", "daemon mode"},
      {"--server", "server mode"},
      {"--sender", "server mode"},
      // Words that would become operands, or options rsync cannot read.
      {"-a /etc/shadow", "\"/etc/shadow\": only options are allowed"},
      {"-a u@-oProxyCommand=sh:x", "only options are allowed"},
      {"-- -x", "\"--\": only options are allowed"},
      {"-", "only options are allowed"},
      {"--progress 30", "only options are allowed"},
      {"-a=x", "only options are allowed"},
      {"-rsync-path=x", "only options are allowed"},
      {"--=x", "only options are allowed"},
      {"--rsh\x01=sh", "control characters"},
      {std::string("--rs\0h=sh", 9), "control characters"},
  };
  // The last row gives its length, 9, because a C string would end at the zero byte inside it.
  for (const FlagsCase& c : cases) {
    auto got = CheckRsyncFlags(c.flags);
    if (c.refusal.empty()) {
      EXPECT_TRUE(got) << c.flags << ": " << got.error().message();
    } else {
      // ASSERT, because reading error() below needs a refusal.
      ASSERT_FALSE(got) << c.flags;
      EXPECT_THAT(got.error().message(), HasSubstr("rsync_flags must not hold")) << c.flags;
      EXPECT_THAT(got.error().message(), HasSubstr(c.refusal)) << c.flags;
    }
  }
}

TEST(CheckRsyncFlagsTest, LongWordsAreCutInTheMessage) {
  // The word has 506 characters, so a message under 150 cannot quote it whole; the dots stand
  // before the closing quote.
  auto got = CheckRsyncFlags("--rsh=" + std::string(500, 'x'));
  ASSERT_FALSE(got);
  EXPECT_LT(got.error().message().size(), 150u);
  EXPECT_THAT(got.error().message(), HasSubstr("...\""));
}

TEST(CheckMachineFieldsTest, UsersAndHosts) {
  struct Case {
    std::string value;
    bool userOk, hostOk;
  };
  // The two checks differ at colons and brackets. A colon is allowed in a host, as IPv6 needs it,
  // but not in a user. In [-oProxyCommand=sh] the dash behind the bracket rules out the host,
  // while the user passes.
  const std::vector<Case> cases = {
      {"root", true, true},
      {"backup-user", true, true},
      {"nas.local", true, true},
      {"10.0.0.5", true, true},
      {"[fe80::1]", false, true},
      {"-oProxyCommand=sh", false, false},
      {"[-oProxyCommand=sh]", true, false},
      {"a b", false, false},
      {"a\tb", false, false},
      {"a\nb", false, false},
      {std::string("a\0b", 3), false, false},
      {"a\x7f", false, false},
      {"x@-oX", false, false},
      {"a/b", false, false},
      {"a:b", false, true},
  };
  for (const Case& c : cases) {
    auto user = CheckSSHUser(c.value);
    EXPECT_EQ(user.has_value(), c.userOk) << "user " << c.value;
    if (!user) {
      // The same wording is expected for each refusal, also where a blank or a colon is the cause
      // and not a leading dash.
      EXPECT_THAT(user.error().message(), HasSubstr("ssh_user must not begin with"));
    }
    auto host = CheckHost(c.value);
    EXPECT_EQ(host.has_value(), c.hostOk) << "host " << c.value;
    if (!host) {
      EXPECT_THAT(host.error().message(), HasSubstr("host must not begin with"));
    }
  }
}

TEST(CheckPathTest, LocalAndRemotePaths) {
  struct Case {
    std::string path;
    bool local;
    std::string refusal;
  };
  // `local` decides how a colon is read. rsync takes the text before a colon as a host unless a
  // slash comes first, so as local paths host:/etc is refused and /srv/a:b accepted. A leading
  // dash is refused on both sides.
  const std::vector<Case> cases = {
      {"/data/", true, ""},
      {"relative/dir", true, ""},
      {"/srv/a:b", true, ""},
      {"./-odd", true, ""},
      {"/data/", false, ""},
      {"a:b", false, ""},
      {"-x", true, "source_path must not begin with \"-\""},
      {"--rsh=sh", false, "source_path must not begin with \"-\""},
      {"host:/etc", true, "rsync would read it as host:path"},
      {"u@-oProxyCommand=sh:x", true, "host:path"},
      {"rsync://host/m", true, "host:path"},
  };
  for (const Case& c : cases) {
    auto got = CheckPath("source_path", c.path, c.local);
    if (c.refusal.empty()) {
      EXPECT_TRUE(got) << c.path << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_THAT(got.error().message(), HasSubstr(c.refusal)) << c.path;
    }
  }
}

TEST(CheckTransferFieldsTest, NamesTheFieldAndTheMachine) {
  SyncPair pair;
  pair.SourcePath = "/src/";
  pair.DestPath = "/dst";
  Machine nas;
  nas.Name = "nas";
  nas.Host = "10.0.0.5";
  // The second argument is the machine of the source, the third that of the destination; null
  // means that the path is local.
  EXPECT_TRUE(CheckTransferFields(pair, nullptr, nullptr));
  EXPECT_TRUE(CheckTransferFields(pair, nullptr, &nas));

  pair.DestPath = "-x";
  auto badPath = CheckTransferFields(pair, nullptr, &nas);
  ASSERT_FALSE(badPath);
  EXPECT_EQ(badPath.error().message(), "dest_path must not begin with \"-\"");

  // The same path is accepted with a machine and refused without one, as only a local path can be
  // mistaken for host:path.
  pair.DestPath = "backup:old";
  EXPECT_TRUE(CheckTransferFields(pair, nullptr, &nas)) << "a remote path may hold \":\"";
  auto localColon = CheckTransferFields(pair, nullptr, nullptr);
  ASSERT_FALSE(localColon);
  EXPECT_THAT(localColon.error().message(), HasSubstr("dest_path on the server"));

  // The field spoiled before is restored first, so that the next refusal has one cause.
  pair.DestPath = "/dst";
  nas.Host = "-oProxyCommand=sh";
  auto badHost = CheckTransferFields(pair, nullptr, &nas);
  ASSERT_FALSE(badHost);
  EXPECT_THAT(badHost.error().message(), HasSubstr("machine nas: host must not begin with"));

  nas.Host = "10.0.0.5";
  nas.SSHUser = "-lroot";
  // Here the machine is on the source side, so the check has to cover that side as well.
  EXPECT_FALSE(CheckTransferFields(pair, &nas, nullptr));

  nas.SSHUser = "root";
  pair.RsyncFlags = "-a --rsh=sh";
  auto badFlags = CheckTransferFields(pair, &nas, &nas);
  ASSERT_FALSE(badFlags);
  EXPECT_THAT(badFlags.error().message(), HasSubstr("rsync_flags"));
}

TEST(FlagsMayDeleteTest, SpellingsOfDeletingOptions) {
  struct Case {
    std::string flags;
    bool deletes;
  };
  // A deleting option counts even where rsync would take it as a value, as in `--exclude
  // --delete`, and so does --rsh=sh, which CheckRsyncFlags refuses. The bare word `delete` and
  // --max-delete=5 do not count. Shortened names such as --remove-so are treated like the full
  // ones.
  const std::vector<Case> cases = {
      {"", false},
      {"-aP", false},
      {"-av --stats --max-delete=5", false},
      {"--delete", true},
      {"-a --del", true},
      {"-a --delete-before", true},
      {"-a --delete-during", true},
      {"-a --delete-delay", true},
      {"-a --delete-after", true},
      {"-a --delete-excluded", true},
      {"-a --delete-missing-args", true},
      {"-a --remove-source-files", true},
      {"-a --remove-sent-files", true},
      {"-a --delete-aft", true},
      {"-a --remove-so", true},
      {"-a\t--delete", true},
      {"-a --delete=x", true},
      {"-a --exclude delete", false},
      {"-a --exclude --delete", true},
      {"-a --filter=-_/delete", false},
      {"-a --backup-dir --del", true},
      {"-a --rsh=sh", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FlagsMayDelete(c.flags), c.deletes) << "\"" << c.flags << "\"";
  }
}

}  // namespace
}  // namespace tidewell::models
