// Running rsync for one transfer, with ssh as its remote shell.
//
// The runner starts "rsync" (found through PATH) with an argument list, never
// through a shell; standard input is /dev/null; standard output and standard
// error are read in blocks of at most 4096 bytes by two reader threads. Each
// block becomes an output entry (trailing CR/LF removed, empty ones skipped)
// handed at once to the line handler, whose calls never overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "syncengine/parser.h"

namespace tidewell::syncengine {

// The error of a run stopped through its stop token: "context canceled".
extern const Sentinel kCancelled;

// One transfer, made from a sync pair. The runner reads only RsyncFlags,
// Excludes, Direction, ExtraArgs, Source, Dest and RemotePort.
struct RsyncConfig {
  int64_t ID = 0;
  std::string Name;
  std::optional<int64_t> SourceMachineID;
  std::string SourcePath;
  std::optional<int64_t> DestMachineID;
  std::string DestPath;
  std::string Direction;
  std::string RsyncFlags;
  std::vector<std::string> Excludes;
  // The operands: a local path, or "user@host:path".
  std::string Source;
  std::string Dest;
  // The SSH port of the remote side's machine.
  int RemotePort = 22;
  // Arguments the engine adds for a mode of the pair (snapshots), each one
  // word, after the pair's own and before the operands.
  std::vector<std::string> ExtraArgs;
};

// How much of each stream's end RsyncResult keeps.
inline constexpr size_t kOutputTail = size_t{64} * 1024;

struct RsyncResult {
  // 0..255, or -1 when rsync was ended by a signal (a cancelled run
  // included) or could not be waited for.
  int ExitCode = 0;
  // The entries of each stream joined with "\n"; of a longer text only the
  // last kOutputTail bytes or fewer, from the start of a line on. Every
  // entry goes to the line handler whole.
  std::string Stdout;
  std::string Stderr;
  // From the summary lines at the end of Stdout.
  RsyncStats Stats;
};

// Called with "stdout" or "stderr" and one output entry.
using LineHandler = std::function<void(std::string_view stream, std::string_view entry)>;

// What one start of rsync gets beyond its transfer.
struct RunOptions {
  // NAME=value entries that replace or extend the child's environment.
  std::vector<std::string> Environment;
  // Called with every block read from standard output exactly as read
  // (line ends kept), before its entry goes to the line handler; calls
  // never overlap with each other or with the line handler.
  std::function<void(std::string_view block)> OnStdoutBlock;
};

// The transfer arguments, in order: the words of RsyncFlags (split at runs
// of white space, no quoting), one "--exclude=<pattern>" per pattern,
// "--delete" for direction "mirror", ExtraArgs, then Dest and Source for
// "pull" and Source and Dest for anything else.
std::vector<std::string> BuildArgs(const RsyncConfig& cfg);

// `word` as one argument of rsync's -e command: unchanged when it holds only
// letters, digits and / . _ - + , : @ =; otherwise in single quotes, or in
// double quotes (with every " doubled) when it holds a single quote. rsync
// splits its -e text at blanks and honours these quotes.
std::string QuoteRemoteShellWord(std::string_view word);

// `path` as the value of an ssh -o option, which ssh splits at blanks and
// expands "%" sequences in: "%" doubled, and the whole in double quotes
// (with " and \ escaped by a backslash) unless every character needs no
// quoting.
std::string QuoteSshOptionPath(std::string_view path);

// "ssh -i <key> -o StrictHostKeyChecking=accept-new
// -o UserKnownHostsFile=<sshDir without trailing '/'>/known_hosts", the key
// path quoted for rsync, the known-hosts path quoted for ssh and then for
// rsync, and " -p <port>" after it for a port other than 22. For the usual
// paths nothing needs quoting.
std::string RemoteShellCommand(std::string_view keyPath, std::string_view sshDir, int port = 22);

// Removes the temporary key copies that runs of an earlier process left in
// `sshDir` (a run removes its own when it ends). Gives how many went.
Result<int> RemoveKeyCopies(const std::string& sshDir);

class RsyncRunner {
 public:
  // `keyPath` empty means no remote-shell option is passed.
  RsyncRunner(std::string sshDir, std::string keyPath);

  // Runs rsync to its end and gives its result; an error only when it could
  // not be started ("stdout pipe: ...", "stderr pipe: ...",
  // "starting rsync: ...", also when `stop` has already fired, when a PKCS #8
  // key cannot be copied ("starting rsync: preparing ssh key: ..."), or when
  // a path holds what ssh would expand in it: "%" in the key path, "${" in
  // either path). A stop
  // request while rsync runs kills it (SIGKILL, with whatever it started) and
  // gives a result with ExitCode -1.
  //
  // A key file in PKCS #8 PEM form, which older OpenSSH clients cannot load,
  // is handed to ssh as a temporary copy in the OpenSSH format (mode 0600,
  // inside sshDir, removed when Run returns); any other key file is passed
  // as it is.
  Result<RsyncResult> Run(const std::stop_token& stop, const RsyncConfig& cfg,
                          const LineHandler& onEntry) const;
  // The same with what `options` add.
  Result<RsyncResult> Run(const std::stop_token& stop, const RsyncConfig& cfg,
                          const LineHandler& onEntry, const RunOptions& options) const;

  // The arguments after "rsync" for the given key file path.
  std::vector<std::string> CommandArgs(const RsyncConfig& cfg, std::string_view sshKeyPath) const;

 private:
  std::string sshDir_;
  std::string keyPath_;
};

}  // namespace tidewell::syncengine
