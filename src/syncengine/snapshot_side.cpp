/*
 * Carries out the folder steps of a snapshot run: listing, testing hard links, committing and
 * removing. Without a machine a step uses system calls on the server; with one it builds an sh
 * script, which RunScript sends over ssh and whose exit status it turns into a result or an error.
 * Paths and snapshot names go into scripts through ShellQuote. A change to one branch of a step
 * usually needs its counterpart in the other, since callers do not know which one ran.
 */
#include "syncengine/snapshot_side.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "common/files.h"
#include "common/system_error.h"
#include "common/unique_fd.h"
#include "syncengine/captured_command.h"
#include "syncengine/rsync_runner.h"
#include "syncengine/snapshot_name.h"

namespace tidewell::syncengine {
namespace {

namespace fs = std::filesystem;

// Neither of these names parses as a snapshot name, so planning and retention pass over one that
// an interrupted step left behind.
constexpr std::string_view kLinkTestName = ".tidewell-link-test";
constexpr std::string_view kLatestTemporary = ".tidewell-latest";
// The hard-link check's own exit status on a machine.
constexpr int kNoHardLinks = 3;
// What sh and a shell that lacks a program give.
constexpr int kNotFound = 127;
// What ssh gives when it could not connect or sign in.
constexpr int kSshFailed = 255;
// At most this much of a program's error line goes into a message.
constexpr size_t kMessageLimit = 1000;

// Fails the script with status 127 when the machine lacks a program the
// steps use (sh itself missing gives 127 from the login shell).
constexpr std::string_view kPrelude =
    "for p in mv ln rm mkdir ls; do command -v \"$p\" >/dev/null 2>&1 || "
    "{ echo \"no $p on the machine\" >&2; exit 127; }; done; ";

// The last line of a program's error output: what the failing step said,
// after whatever the login shell or ssh printed before it.
std::string LastLine(std::string_view text) {
  // Line ends at the tail go first, or the last line would be empty: "notice\r\nln: failed\n"
  // gives "ln: failed".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  const size_t newline = text.find_last_of("\r\n");
  if (newline != std::string_view::npos) text.remove_prefix(newline + 1);
  // An overlong line loses its beginning, not its end.
  if (text.size() > kMessageLimit) text = text.substr(text.size() - kMessageLimit);
  return text.empty() ? "no message" : std::string(text);
}

// The gate before Commit and Remove touch a folder. Both parsers demand a fixed pattern of digits
// and separators, so "latest", ".." or a name with a slash does not pass.
bool IsSnapshotFolderName(std::string_view name) {
  return ParseSnapshotName(name).has_value() || ParsePartialName(name).has_value();
}

Error ServerStepFailed(std::string_view what, const std::string& reason) {
  return Error(std::string(what) + " on the server: " + reason);
}

Error HardLinksMissing(std::string_view side, const std::string& reason) {
  return Error("snapshots need hard links on " + std::string(side) + ": " + reason);
}

Result<SnapshotListing> ListLocal(std::string_view root, bool create) {
  const std::string what = "listing the snapshot folder " + std::string(root);
  // Must come before canonical(), which fails on a path that does not exist.
  if (create) {
    if (auto made = os::MakeDirs(root, 0777); !made)
      return Fail(ServerStepFailed(what, made.error().message()));
  }
  std::error_code ec;
  SnapshotListing listing;
  // Symlinks in the root are resolved, as `pwd -P` does on a machine; the absolute result is what
  // --link-dest is built from.
  listing.root = fs::canonical(fs::path(root), ec).string();
  if (ec) return Fail(ServerStepFailed(what, ec.message()));
  for (fs::directory_iterator it(listing.root, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status does not follow links, so "latest" is not taken for a directory.
    if (it->symlink_status(ec).type() == fs::file_type::directory) {
      listing.directories.push_back(it->path().filename().string());
    }
  }
  // An iteration error ends the loop just as the last entry does; this check keeps a cut-off
  // listing from being planned on.
  if (ec) return Fail(ServerStepFailed(what, ec.message()));
  return listing;
}

// Tries the real operation: a file is created, linked under a second name, and must then report 2
// links. Leftovers of an interrupted check are unlinked first, because O_EXCL refuses an existing
// file and link(2) an existing name.
Result<void> CheckLocalHardLinks(std::string_view root) {
  const std::string file = JoinSnapshotPath(root, kLinkTestName);
  const std::string link = file + ".2";
  ::unlink(file.c_str());
  ::unlink(link.c_str());
  {
    const os::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      return Fail(
          HardLinksMissing("the server", os::SystemError("creating", file, errno).message()));
    }
  }
  // Failures are collected here instead of returned at once, so that both test names are unlinked
  // on every path. Each message is built before those unlinks can change errno.
  std::string reason;
  struct stat st {};
  if (::link(file.c_str(), link.c_str()) != 0) {
    reason = os::SystemError("link", link, errno).message();
  } else if (::lstat(file.c_str(), &st) != 0) {
    reason = os::SystemError("stat", file, errno).message();
  } else if (st.st_nlink != 2) {
    reason = "the test file has " + std::to_string(st.st_nlink) + " links, not 2";
  }
  ::unlink(link.c_str());
  ::unlink(file.c_str());
  if (!reason.empty()) return Fail(HardLinksMissing("the server", reason));
  return {};
}

Result<void> CommitLocal(std::string_view root, std::string_view partial, std::string_view name) {
  const std::string what = "making snapshot " + std::string(name) + " complete";
  // Both paths lie directly under the root, so the rename changes a name and copies no data.
  const std::string from = JoinSnapshotPath(root, partial), to = JoinSnapshotPath(root, name);
  struct stat st {};
  // rename(2) would replace an empty folder of that name.
  if (::lstat(to.c_str(), &st) == 0) return Fail(ServerStepFailed(what, to + " exists already"));
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(ServerStepFailed(what, os::SystemError("rename", from, errno).message()));
  }
  // A new symlink renamed over the old one: "latest" is never missing.
  const std::string temporary = JoinSnapshotPath(root, kLatestTemporary);
  const std::string latest = JoinSnapshotPath(root, kLatestName);
  ::unlink(temporary.c_str());
  // The target is the bare name, so the link resolves inside the folder however the root is
  // reached. symlink(2) fails on an existing name, which is why a leftover temporary is unlinked
  // first.
  if (::symlink(std::string(name).c_str(), temporary.c_str()) != 0) {
    return Fail(ServerStepFailed(what, os::SystemError("symlink", temporary, errno).message()));
  }
  if (::rename(temporary.c_str(), latest.c_str()) != 0) {
    // Saved because the unlink that follows may overwrite errno.
    const int err = errno;
    ::unlink(temporary.c_str());
    return Fail(ServerStepFailed(what, os::SystemError("rename", latest, err).message()));
  }
  return {};
}

}  // namespace

// Between single quotes sh takes each character literally except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text
// becomes '', which is still one argument.
std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// The absent machine is what the other methods test to choose the local branch.
SnapshotSide SnapshotSide::OnServer() { return SnapshotSide("the server", std::nullopt); }

Result<SnapshotSide> SnapshotSide::OnMachine(MachineAccess machine) {
  auto key = PrepareSshKey(machine.keyPath, machine.sshDir);
  if (!key) return Fail(key.error());
  // Built before `machine` is moved from below. The key is held by shared_ptr, so copies of the
  // side share one key file object, which lives as long as the last of them.
  std::string name = "machine " + machine.name;
  return SnapshotSide(std::move(name),
                      Machine{.access = std::move(machine),
                              .key = std::make_shared<const SshKeyFile>(std::move(*key))});
}

std::string SnapshotSide::Operand(std::string_view path) const {
  if (!machine_) return std::string(path);
  // The form rsync expects for a remote path: user "u", host "h" and path "/srv/p/" give
  // "u@h:/srv/p/".
  return machine_->access.user + "@" + machine_->access.host + ":" + std::string(path);
}

std::optional<std::string> SnapshotSide::RemoteShell() const {
  if (!machine_) return std::nullopt;
  return RemoteShellCommand(machine_->key->path(), machine_->access.sshDir, machine_->access.port);
}

std::vector<std::string> SnapshotSide::Command(std::span<const std::string> argv) const {
  if (!machine_) return {argv.begin(), argv.end()};
  // With exec the program replaces the shell, so its exit status is the command's own. {"ls", "a
  // b"} becomes: exec 'ls' 'a b'.
  std::string script = "exec";
  for (const std::string& word : argv) script += " " + ShellQuote(word);
  return SshCommand(script);
}

std::vector<std::string> SnapshotSide::SshCommand(const std::string& script) const {
  // Dereferenced without a test: callers must have made sure that there is a machine.
  const MachineAccess& m = machine_->access;
  // accept-new records the key of an unknown host but refuses a changed one. LogLevel=ERROR keeps
  // notices out of the error output that LastLine reads, and "--" stops a destination from being
  // read as an option. ssh hands the last argument to the user's login shell, which may not be a
  // POSIX one; the script is therefore quoted as a whole and run by sh.
  return {"ssh",
          "-i",
          machine_->key->path(),
          "-o",
          "StrictHostKeyChecking=accept-new",
          "-o",
          "LogLevel=ERROR",
          "-o",
          "UserKnownHostsFile=" + QuoteSshOptionPath(KnownHostsPath(m.sshDir)),
          "-p",
          std::to_string(m.port),
          "--",
          m.user + "@" + m.host,
          "sh -c " + ShellQuote(script)};
}

Result<std::string> SnapshotSide::RunScript(const std::stop_token& stop, std::string_view what,
                                            const std::string& script) const {
  auto ran = RunCaptured(stop, SshCommand(script));
  if (!ran) return Fail(Error::wrap(std::string(what) + " on " + name_, ran.error()));
  if (ran->exitCode == 0) return std::move(ran->out);
  // Tested before the other statuses because 255 is ssh's own: the script probably never ran, so
  // the step is not named.
  if (ran->exitCode == kSshFailed) return Fail("ssh to " + name_ + ": " + LastLine(ran->err));
  if (ran->exitCode == kNotFound) {
    return Fail("snapshot folder steps on " + name_ + " need sh, mv and ln: " + LastLine(ran->err));
  }
  // Status 3 has this meaning in the hard-link script alone, so the label is compared too. It must
  // stay equal to the text CheckHardLinks passes, or the failure falls through to the general
  // message.
  if (ran->exitCode == kNoHardLinks && what == "checking hard links") {
    return Fail(HardLinksMissing(name_, LastLine(ran->err)));
  }
  return Fail(std::string(what) + " on " + name_ + ": " + LastLine(ran->err));
}

Result<SnapshotListing> SnapshotSide::List(const std::stop_token& stop, std::string_view root,
                                           bool create) const {
  if (!machine_) return ListLocal(root, create);
  const std::string quoted = ShellQuote(root);
  std::string script(kPrelude);
  if (create) script += "mkdir -p -- " + quoted + " && ";
  // Prints the resolved root first, then the directories, each ended by a zero byte because a name
  // may contain a line break. `-d` follows symlinks, hence the extra `-L` test. In an empty folder
  // `*` stays as it is, fails `-d`, and the script still ends with status 0.
  script += "cd -- " + quoted +
            " && printf '%s\\000' \"$(pwd -P)\" && for f in *; do "
            "if [ -d \"$f\" ] && [ ! -L \"$f\" ]; then printf '%s\\000' \"$f\"; fi; done";
  auto out = RunScript(stop, "listing the snapshot folder " + std::string(root), script);
  if (!out) return Fail(out.error());
  SnapshotListing listing;
  size_t start = 0;
  bool first = true;
  // "/srv/s", zero byte, "2027-01-04T031500Z", zero byte gives that root and one directory. Text
  // after the last zero byte is dropped.
  for (size_t end; (end = out->find('\0', start)) != std::string::npos; start = end + 1) {
    std::string entry = out->substr(start, end - start);
    if (first) {
      listing.root = std::move(entry);
      first = false;
    } else {
      listing.directories.push_back(std::move(entry));
    }
  }
  // Also catches a login shell that prints a greeting to standard output: it would stand in front
  // of the root, which then does not begin with "/".
  if (first || listing.root.empty() || listing.root.front() != '/') {
    return Fail("listing the snapshot folder " + std::string(root) + " on " + name_ +
                ": no absolute path in the answer");
  }
  return listing;
}

Result<void> SnapshotSide::CheckHardLinks(const std::stop_token& stop,
                                          std::string_view root) const {
  if (!machine_) return CheckLocalHardLinks(root);
  // `set --` splits the line of `ls -ld` into words, the second of which is the link count; it is
  // saved in n before the files are removed. When ln itself fails, its own message is the last
  // error line and becomes the reason.
  const std::string script =
      std::string(kPrelude) + "cd -- " + ShellQuote(root) + " && t=" + std::string(kLinkTestName) +
      " && rm -f \"$t\" \"$t.2\" && : > \"$t\" && if ln \"$t\" \"$t.2\"; then "
      "set -- $(ls -ld \"$t\"); n=$2; rm -f \"$t\" \"$t.2\"; [ \"$n\" = 2 ] || "
      "{ echo \"the test file has $n links, not 2\" >&2; exit 3; }; "
      "else rm -f \"$t\"; exit 3; fi";
  auto out = RunScript(stop, "checking hard links", script);
  if (!out) return Fail(out.error());
  return {};
}

Result<void> SnapshotSide::Commit(const std::stop_token& stop, std::string_view root,
                                  std::string_view partial, std::string_view name) const {
  // `name` must be a complete snapshot's name, so a partial cannot be committed under another
  // partial name.
  if (!IsSnapshotFolderName(partial) || !ParseSnapshotName(name)) {
    return Fail("not snapshot folder names: " + std::string(partial) + ", " + std::string(name));
  }
  if (!machine_) return CommitLocal(root, partial, name);
  const std::string to = ShellQuote(name);
  // An existing target must be refused, since mv would put the partial inside a folder of that
  // name; `-L` adds dangling links, which `-e` misses. The old "latest" is removed before ln,
  // which would otherwise follow it and create the new link inside the previous snapshot. The
  // adjacent quoted strings after echo join into one word.
  const std::string script = std::string(kPrelude) + "cd -- " + ShellQuote(root) + " && if [ -e " +
                             to + " ] || [ -L " + to + " ]; then echo " + to +
                             "' exists already' >&2; exit 1; fi && mv -- " + ShellQuote(partial) +
                             " " + to + " && rm -f -- " + std::string(kLatestName) +
                             " && ln -s -- " + to + " " + std::string(kLatestName);
  auto out = RunScript(stop, "making snapshot " + std::string(name) + " complete", script);
  if (!out) return Fail(out.error());
  return {};
}

Result<void> SnapshotSide::Remove(const std::stop_token& stop, std::string_view root,
                                  std::string_view name) const {
  if (!IsSnapshotFolderName(name)) return Fail("not a snapshot folder name: " + std::string(name));
  const std::string what = "removing " + std::string(name);
  if (!machine_) {
    std::error_code ec;
    // Symlinks inside are removed, not followed, and a folder already gone is no error, as with
    // `rm -rf`. Files hard-linked from other snapshots keep their data there.
    fs::remove_all(fs::path(JoinSnapshotPath(root, name)), ec);
    if (ec) return Fail(ServerStepFailed(what, ec.message()));
    return {};
  }
  // The name is relative, so `&&` matters: if cd fails, rm must not run in the login directory.
  auto out = RunScript(
      stop, what,
      std::string(kPrelude) + "cd -- " + ShellQuote(root) + " && rm -rf -- " + ShellQuote(name));
  if (!out) return Fail(out.error());
  return {};
}

}  // namespace tidewell::syncengine
