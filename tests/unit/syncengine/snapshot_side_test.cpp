/*
 * Checks how snapshot folders are listed, committed and removed below a root, and how a command is
 * wrapped to run on another machine. The server test works on real folders in a scratch directory,
 * and each step builds on what the step before left there, so the order matters. The machine test
 * only compares the name, the operand and the argument list that come back.
 */
#include "syncengine/snapshot_side.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace tidewell::syncengine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

TEST(ShellQuoteTest, Cases) {
  EXPECT_EQ(ShellQuote(""), "''");
  EXPECT_EQ(ShellQuote("/a b/$HOME"), "'/a b/$HOME'");
  // Nothing can be escaped inside single quotes, so the quoting closes, an escaped quote follows
  // and the quoting opens again.
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellQuote("`x` \"y\" \\"), "'`x` \"y\" \\'");
}

TEST(SnapshotSideTest, OnTheServer) {
  tidewell::testing::ScratchDir base("tw-side-");
  const SnapshotSide side = SnapshotSide::OnServer();
  EXPECT_EQ(side.name(), "the server");
  EXPECT_EQ(side.Operand("/x y"), "/x y");
  const std::string root = base / "made/for it";

  auto missing = side.List({}, root, /*create=*/false);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              HasSubstr("listing the snapshot folder " + root + " on the server: "));

  auto listing = side.List({}, root, /*create=*/true);
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->root, root);
  EXPECT_TRUE(listing->directories.empty());
  EXPECT_TRUE(side.CheckHardLinks({}, listing->root));
  EXPECT_TRUE(fs::is_empty(root));  // the test files are gone

  // The sub folder shows after the commit that the partial folder was renamed with its content.
  fs::create_directories(root + "/2027-01-03T000000Z.partial/sub");
  fs::create_directories(root + "/2027-01-02T000000Z");
  tidewell::testing::WriteFile(root + "/a file", "");
  ASSERT_TRUE(side.Commit({}, root, "2027-01-03T000000Z.partial", "2027-01-04T000000Z"));
  // The link holds the bare folder name, so it resolves within root.
  EXPECT_EQ(fs::read_symlink(root + "/latest"), "2027-01-04T000000Z");
  EXPECT_TRUE(fs::is_directory(root + "/2027-01-04T000000Z/sub"));

  listing = side.List({}, root, false);
  ASSERT_TRUE(listing);
  // The plain file and the "latest" link are left out of the listing.
  EXPECT_THAT(listing->directories,
              UnorderedElementsAre("2027-01-02T000000Z", "2027-01-04T000000Z"));

  // Never onto a name that exists; "latest" stays where it was.
  fs::create_directories(root + "/2027-01-05T000000Z.partial");
  // The target is an empty directory, which a plain POSIX rename() would replace without an error.
  auto taken = side.Commit({}, root, "2027-01-05T000000Z.partial", "2027-01-02T000000Z");
  ASSERT_FALSE(taken);
  EXPECT_THAT(taken.error().message(), HasSubstr("exists already"));
  EXPECT_EQ(fs::read_symlink(root + "/latest"), "2027-01-04T000000Z");

  ASSERT_TRUE(side.Remove({}, root, "2027-01-02T000000Z"));
  EXPECT_FALSE(fs::exists(root + "/2027-01-02T000000Z"));
  // Being an entry of root is not enough, as "a file" and "latest" show; "" and "." would name
  // root itself.
  for (const char* other : {"a file", "latest", "..", ".", "", "../x"}) {
    auto refused = side.Remove({}, root, other);
    ASSERT_FALSE(refused) << other;
    EXPECT_THAT(refused.error().message(), HasSubstr("not a snapshot folder name")) << other;
  }
  EXPECT_TRUE(fs::exists(root + "/a file"));
  EXPECT_FALSE(side.Commit({}, root, "a file", "2027-01-06T000000Z"));
}

TEST(SnapshotSideTest, OnAMachineTheCommandGoesThroughSshWithItsPortAndKnownHosts) {
  tidewell::testing::ScratchDir base("tw-side-");
  const std::string key = base.Write("key", "not a PEM key");
  auto side = SnapshotSide::OnMachine({.name = "nas",
                                       .user = "bob",
                                       .host = "nas.lan",
                                       .port = 2222,
                                       .keyPath = key,
                                       .sshDir = base / "ssh dir"});
  ASSERT_TRUE(side) << side.error().message();
  EXPECT_EQ(side->name(), "machine nas");
  EXPECT_EQ(side->Operand("/b/x y"), "bob@nas.lan:/b/x y");
  const std::vector<std::string> argv = {"rsync", "-ani", "it's/"};
  // The arguments are quoted twice: once each for the inner sh, then the whole exec line for the
  // login shell, so every inner ' becomes '\''. The known-hosts path has double quotes of its own
  // because ssh splits that option at blanks.
  EXPECT_EQ(side->Command(argv),
            (std::vector<std::string>{
                "ssh", "-i", key, "-o", "StrictHostKeyChecking=accept-new", "-o", "LogLevel=ERROR",
                "-o", "UserKnownHostsFile=\"" + base / "ssh dir" + "/known_hosts\"", "-p", "2222",
                "--", "bob@nas.lan",
                "sh -c 'exec '\\''rsync'\\'' '\\''-ani'\\'' '\\''it'\\''\\'\\'''\\''s/'\\'''"}));
}

}  // namespace
}  // namespace tidewell::syncengine
