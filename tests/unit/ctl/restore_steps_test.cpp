#include "ctl/restore_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::ctl {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The command lines of the text: the lines indented by four blanks.
std::vector<std::string> Commands(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.starts_with("    ")) out.push_back(line.substr(4));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(RestoreSteps, ServiceInstallation) {
  const std::string text = RestoreSteps({.dataDir = "/var/lib/tidewell",
                                         .backupDir = "/srv/backup/tw-2027-01-04",
                                         .owner = "tidewell:tidewell",
                                         .hasSSH = true,
                                         .service = true});
  EXPECT_EQ(Commands(text), (std::vector<std::string>{
                                "systemctl stop tidewell",
                                "rm -f /var/lib/tidewell/app.db-wal /var/lib/tidewell/app.db-shm",
                                "cp -p /srv/backup/tw-2027-01-04/app.db /var/lib/tidewell/app.db",
                                "rm -rf /var/lib/tidewell/ssh",
                                "cp -a /srv/backup/tw-2027-01-04/ssh /var/lib/tidewell/ssh",
                                "chown -R tidewell:tidewell /var/lib/tidewell",
                                "systemctl start tidewell",
                            }));
  EXPECT_THAT(text, HasSubstr("job log files are not part of it"));
}

// Paths a shell would split or expand are quoted; without the service and
// without an ssh folder those steps are left out.
TEST(RestoreSteps, QuotedPathsWithoutServiceOrSSH) {
  const std::string text = RestoreSteps({.dataDir = "/home/me/my data",
                                         .backupDir = "/b/it's $HOME",
                                         .owner = "me:me",
                                         .hasSSH = false,
                                         .service = false});
  EXPECT_EQ(Commands(text), (std::vector<std::string>{
                                "rm -f '/home/me/my data/app.db-wal' '/home/me/my data/app.db-shm'",
                                "cp -p '/b/it'\\''s $HOME/app.db' '/home/me/my data/app.db'",
                                "chown -R me:me '/home/me/my data'",
                            }));
  EXPECT_THAT(text, HasSubstr("the one whose data directory is /home/me/my data"));
  EXPECT_THAT(text, Not(HasSubstr("systemctl")));
}

}  // namespace
}  // namespace tidewell::ctl
