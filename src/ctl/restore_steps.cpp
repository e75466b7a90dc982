/*
 * Composes the text of a backup's restore instructions from the setup it is given; it runs none of
 * the commands it writes. RestoreSteps appends the numbered steps in order, passing the paths and
 * the owner in its commands through ShellWord and laying the lines out with Command. The order
 * matters: the server stops before its files are replaced and starts after their owner is set.
 */
#include "ctl/restore_steps.h"

#include <string_view>

namespace tidewell::ctl {
namespace {

// `word` as one word of a POSIX shell: unchanged when it holds only
// characters no shell treats specially, else in single quotes (a single
// quote inside as '\'').
std::string ShellWord(std::string_view word) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:@%,=";
  // An empty word has to be quoted, as '', or the shell would drop the argument. "/srv/my data"
  // gets quotes, "user:group" stays bare.
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) {
    return std::string(word);
  }
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Command(std::string_view text) { return "    " + std::string(text) + "\n"; }

}  // namespace

std::string RestoreSteps(const RestoreSetup& s) {
  const std::string data = s.dataDir;
  const std::string backup = s.backupDir;
  std::string out = "Restoring this backup into the Tidewell data directory " + data +
                    "\n(job log files are not part of it). As root:\n\n";
  out += "1. Stop the server:\n";
  out += s.service ? Command("systemctl stop tidewell")
                   : "   the one whose data directory is " + data + ".\n";
  out +=
      "\n2. Put the backup in place. The old database's write-ahead files go first,\n"
      "   so they cannot be applied to the restored one; then the files are given\n"
      "   to the server's user, or it cannot open them:\n";
  out +=
      Command("rm -f " + ShellWord(data + "/app.db-wal") + " " + ShellWord(data + "/app.db-shm"));
  out += Command("cp -p " + ShellWord(backup + "/app.db") + " " + ShellWord(data + "/app.db"));
  if (s.hasSSH) {
    // If the old folder stayed, cp -a would copy into it and make ssh/ssh.
    out += Command("rm -rf " + ShellWord(data + "/ssh"));
    out += Command("cp -a " + ShellWord(backup + "/ssh") + " " + ShellWord(data + "/ssh"));
  }
  // This follows the copies because cp, run as root with -p or -a, keeps the owner the backup's
  // files have.
  out += Command("chown -R " + ShellWord(s.owner) + " " + ShellWord(data));
  out += "\n3. Start the server";
  out += s.service ? ":\n" + Command("systemctl start tidewell") : " again.\n";
  return out;
}

}  // namespace tidewell::ctl
