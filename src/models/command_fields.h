// Checks of the stored fields that reach the command lines of rsync and ssh.
//
// rsync flags, SSH users, hosts and paths are written by API clients and
// become arguments of rsync (and, through it, of ssh). A value that rsync or
// ssh would read as an option of its own (a remote shell, a program to run,
// a file to write) would let whoever can store it run commands as the
// server. The API refuses such values, and a run checks its rows again
// before starting rsync, so rows written before these checks never execute.
//
// Each check gives nothing for a safe value, or an error whose message names
// the field and the fault, fit to show to the operator:
//
//   rsync_flags must not hold "--rsh=sh": it sets the remote shell
#pragma once

#include <string_view>

#include "common/error.h"
#include "models/machine.h"
#include "models/syncpair.h"

namespace tidewell::models {

// The words of the flags (split at white space, as the runner splits them)
// must be options, or values of the option before them, and none may set the
// remote shell (-e, --rsh), the remote rsync program (--rsync-path), options
// of the remote side (-M, --remote-option), a log file (--log-file), a batch
// file (--write-batch, --only-write-batch, --read-batch), daemon or server
// mode (--daemon, --config, --dparam, --server, --sender), in any spelling
// rsync reads: "=value" or a separate word, short options bundled ("-ave",
// "-essh"), long names shortened ("--rs"). No control characters; no "--"
// and no file names, which would become extra operands.
Result<void> CheckRsyncFlags(std::string_view flags);

// Whether the flags hold an option that deletes files: --delete in any of
// its forms (--del, --delete-before, -during, -delay, -after, -excluded,
// -missing-args) or --remove-source-files, long names shortened as rsync
// accepts them, "=value" forms included. A word that is the value of the option
// before it does not count ("--exclude delete"), unless it looks like an
// option itself. Flags that CheckRsyncFlags refuses count as deleting.
bool FlagsMayDelete(std::string_view flags);

// Not beginning with "-"; no white space, control characters, "@", ":" or
// "/", which would change how rsync splits "user@host:path".
Result<void> CheckSSHUser(std::string_view user);

// Not beginning with "-" (nor "[-"); no white space, control characters, "@"
// or "/".
Result<void> CheckHost(std::string_view host);

// A path of a sync pair, named `field` in the message ("source_path"): not
// beginning with "-". A `local` path (a side on the server) also has no ":"
// before its first "/", which rsync would read as "host:path".
Result<void> CheckPath(std::string_view field, std::string_view path, bool local);

// Every field of a transfer that reaches the command line: the pair's flags
// and paths and the user and host of each side's machine (null for a side on
// the server). What a run checks before it starts rsync.
Result<void> CheckTransferFields(const SyncPair& pair, const Machine* source, const Machine* dest);

}  // namespace tidewell::models
