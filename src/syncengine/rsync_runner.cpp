/*
 * Starts rsync as a child process and collects what it prints. Run prepares the key file, has
 * CommandArgs put the remote-shell option before the words of BuildArgs, starts the child and lets
 * one thread per stream pass blocks to the callbacks and into an OutputTail; the statistics are
 * parsed from the kept tail of standard output. The runner's members are only read, and the
 * threads, tails and lock belong to one call of Run. The order start, read both streams to the
 * end, close, wait must hold, because rsync blocks once a pipe nobody reads is full.
 */
#include "syncengine/rsync_runner.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "common/mutex.h"
#include "common/system_error.h"
#include "common/thread.h"
#include "sshmanager/keys.h"
#include "syncengine/child_process.h"
#include "syncengine/ssh_key_file.h"

namespace tidewell::syncengine {

const Sentinel kCancelled{"context canceled"};

namespace {

// A line longer than this, or one cut by the end of a read, reaches the handler as several
// entries.
constexpr size_t kReadBlock = 4096;

bool IsFlagSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool NeedsNoQuoting(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '/':
    case '.':
    case '_':
    case '-':
    case '+':
    case ',':
    case ':':
    case '@':
    case '=':
      return true;
    default:
      return false;
  }
}

// The end of one stream's entries joined with "\n": at most kOutputTail
// bytes, starting at a line. The summary lines the statistics come from are
// the last ones rsync prints; a verbose transfer of millions of files would
// otherwise be held in memory whole.
class OutputTail {
 public:
  void Append(std::string_view entry) {
    if (!text_.empty()) text_ += '\n';
    text_ += entry;
    // Trimmed in steps of kOutputTail, so each byte is moved about once.
    if (text_.size() > 2 * kOutputTail) Trim();
  }
  std::string Take() {
    Trim();
    return std::move(text_);
  }

 private:
  void Trim() {
    if (text_.size() <= kOutputTail) return;
    // The search runs forward from the cut, so the rest can only get shorter than kOutputTail;
    // with no line end after the cut, the text is cut in mid-line.
    const size_t cut = text_.size() - kOutputTail;
    const size_t line = text_.find('\n', cut);
    text_.erase(0, line == std::string::npos ? cut : line + 1);
  }

  std::string text_;
};

// Reads `fd` to its end in blocks, keeping the tail of the entries in
// `collected` and handing each to `onEntry` under `handlerMu`.
void ReadStream(int fd, std::string_view stream, OutputTail& collected, Mutex& handlerMu,
                const LineHandler& onEntry, const std::function<void(std::string_view)>& onBlock) {
  std::array<char, kReadBlock> buf;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (onBlock) {
      MutexLock lock(handlerMu);
      onBlock(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
    std::string_view entry = OutputEntry(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (entry.empty()) continue;
    // Needs no lock: each stream has its own tail, and Run reads it after the threads have ended.
    collected.Append(entry);
    if (onEntry) {
      MutexLock lock(handlerMu);
      onEntry(stream, entry);
    }
  }
}

// The child's environment: this process's as ChildEnvironment gives it, with
// each of `overrides` replacing the entry of the same name.
std::vector<std::string> WithOverrides(const std::vector<std::string>& overrides) {
  std::vector<std::string> env = ChildEnvironment();
  for (const std::string& entry : overrides) {
    // The name keeps its "=", so LANG=C replaces LANG but not LANGUAGE.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(entry);
  }
  return env;
}

}  // namespace

std::vector<std::string> BuildArgs(const RsyncConfig& cfg) {
  std::vector<std::string> args;
  std::string_view flags = cfg.RsyncFlags;
  size_t i = 0;
  while (i < flags.size()) {
    while (i < flags.size() && IsFlagSpace(flags[i])) ++i;
    size_t start = i;
    while (i < flags.size() && !IsFlagSpace(flags[i])) ++i;
    if (i > start) args.emplace_back(flags.substr(start, i - start));
  }
  // rsync obeys the first filter rule that matches, so rules in RsyncFlags win over these
  // patterns.
  for (const std::string& pattern : cfg.Excludes) args.push_back("--exclude=" + pattern);
  if (cfg.Direction == "mirror") args.emplace_back("--delete");
  args.insert(args.end(), cfg.ExtraArgs.begin(), cfg.ExtraArgs.end());
  // rsync writes to its last operand, so a pull fills Source from Dest.
  if (cfg.Direction == "pull") {
    args.push_back(cfg.Dest);
    args.push_back(cfg.Source);
  } else {
    args.push_back(cfg.Source);
    args.push_back(cfg.Dest);
  }
  return args;
}

std::string QuoteRemoteShellWord(std::string_view word) {
  bool plain = !word.empty();
  for (char c : word) plain = plain && NeedsNoQuoting(c);
  if (plain) return std::string(word);
  if (word.find('\'') == std::string_view::npos) {
    return "'" + std::string(word) + "'";
  }
  // Inside double quotes rsync reads "" as one ".
  std::string out = "\"";
  // For example, it's "x" comes out as "it's ""x""".
  for (char c : word) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

std::string QuoteSshOptionPath(std::string_view path) {
  bool plain = !path.empty();
  for (char c : path) plain = plain && NeedsNoQuoting(c);
  if (plain) return std::string(path);
  std::string out = "\"";
  for (char c : path) {
    // A "%" always comes through here, as NeedsNoQuoting refuses it: /k 5% becomes "/k 5%%".
    if (c == '%') out += '%';
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string RemoteShellCommand(std::string_view keyPath, std::string_view sshDir, int port) {
  // The known-hosts path passes two readers, so the quotes for ssh go inside those for rsync: /my
  // dir/known_hosts becomes "/my dir/known_hosts" and then '"/my dir/known_hosts"'.
  std::string command = "ssh -i " + QuoteRemoteShellWord(keyPath) +
                        " -o StrictHostKeyChecking=accept-new -o UserKnownHostsFile=" +
                        QuoteRemoteShellWord(QuoteSshOptionPath(KnownHostsPath(sshDir)));
  if (port != 22) command += " -p " + std::to_string(port);
  return command;
}

Result<int> RemoveKeyCopies(const std::string& sshDir) {
  std::error_code ec;
  // Names are gathered first and removed after the loop, because it is unspecified whether a
  // directory iterator notices files removed meanwhile.
  std::vector<std::filesystem::path> copies;
  for (std::filesystem::directory_iterator it(sshDir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with(kKeyCopyPrefix)) copies.push_back(it->path());
  }
  if (ec) return Fail("listing " + sshDir + ": " + ec.message());
  int removed = 0;
  for (const std::filesystem::path& copy : copies) {
    // remove gives false without an error for a file already gone, which is no failure.
    if (!std::filesystem::remove(copy, ec) && ec) {
      return Fail("removing " + copy.string() + ": " + ec.message());
    }
    ++removed;
  }
  return removed;
}

RsyncRunner::RsyncRunner(std::string sshDir, std::string keyPath)
    : sshDir_(std::move(sshDir)), keyPath_(std::move(keyPath)) {}

std::vector<std::string> RsyncRunner::CommandArgs(const RsyncConfig& cfg,
                                                  std::string_view sshKeyPath) const {
  std::vector<std::string> args;
  // The runner's own key decides whether -e is passed; the path in it is the argument, which can
  // be that of a temporary copy.
  if (!keyPath_.empty()) {
    args.emplace_back("-e");
    args.push_back(RemoteShellCommand(sshKeyPath, sshDir_, cfg.RemotePort));
  }
  for (std::string& a : BuildArgs(cfg)) args.push_back(std::move(a));
  return args;
}

Result<RsyncResult> RsyncRunner::Run(const std::stop_token& stop, const RsyncConfig& cfg,
                                     const LineHandler& onEntry) const {
  return Run(stop, cfg, onEntry, RunOptions{});
}

Result<RsyncResult> RsyncRunner::Run(const std::stop_token& stop, const RsyncConfig& cfg,
                                     const LineHandler& onEntry, const RunOptions& options) const {
  if (stop.stop_requested()) return Fail(Error::wrap("starting rsync", kCancelled));

  // Declared before the child, so it is destroyed after it and a temporary copy lasts as long as
  // ssh may read it.
  std::optional<SshKeyFile> key;
  if (!keyPath_.empty()) {
    auto prepared = PrepareSshKey(keyPath_, sshDir_);
    if (!prepared) return Fail(Error::wrap("starting rsync", prepared.error()));
    key.emplace(std::move(*prepared));
  }

  std::vector<std::string> argv{"rsync"};
  for (std::string& a : CommandArgs(cfg, key ? key->path() : std::string_view())) {
    argv.push_back(std::move(a));
  }
  ChildOptions childOptions;
  if (!options.Environment.empty()) childOptions.env = WithOverrides(options.Environment);
  auto child = ChildProcess::Start(argv, childOptions);
  if (!child) return Fail(child.error());
  // Registered after the start: a stop that came in between kills at once.
  std::stop_callback killOnStop(stop, [&] { child->Kill(); });

  RsyncResult result;
  {
    OutputTail out, err;
    std::optional<Error> noReader;
    {
      // The readers are joined at the end of this block, before the lock they share goes away;
      // from then on the tails can be read without one.
      Mutex handlerMu;
      auto outReader = StartThread("rsync stdout reader", [&](const std::stop_token&) {
        ReadStream(child->stdoutFd(), "stdout", out, handlerMu, onEntry, options.OnStdoutBlock);
      });
      // Starts out as a failure, so the test below also covers a stderr reader that was not tried.
      Result<std::jthread> errReader = Fail(Error("not started"));
      if (outReader) {
        errReader = StartThread("rsync stderr reader", [&](const std::stop_token&) {
          ReadStream(child->stderrFd(), "stderr", err, handlerMu, onEntry, {});
        });
      }
      if (!outReader || !errReader) {
        // Without its readers rsync may block on a full pipe: it is killed,
        // and the reader that did start sees the end of its stream.
        noReader = !outReader ? outReader.error() : errReader.error();
        child->Kill();
      }
    }
    if (noReader) {
      // Both readers have ended by now, so no read is under way on the descriptors being closed;
      // Wait then collects the killed child.
      child->CloseOutputs();
      (void)child->Wait();
      return Fail(Error::wrap("starting rsync", *noReader));
    }
    result.Stdout = out.Take();
    result.Stderr = err.Take();
  }
  child->CloseOutputs();
  // killOnStop is still registered here, so a stop also ends an rsync that has closed its outputs
  // but not yet exited.
  result.ExitCode = child->Wait();
  result.Stats = ParseFinalStats(result.Stdout);
  return result;
}

}  // namespace tidewell::syncengine
