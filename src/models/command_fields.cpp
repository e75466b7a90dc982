#include "models/command_fields.h"

#include <array>
#include <optional>
#include <string>

namespace tidewell::models {
namespace {

// Longer words are cut in messages; the field can be long.
constexpr size_t kShownWordLength = 64;

struct UnsafeOption {
  std::string_view name;
  std::string_view sets;
};

// Long options that make rsync run a program, write a file of their choice
// or act as something other than a client. A word names one of these when
// its name (before any "=") is the whole name or a shortening of it, since
// some rsync versions accept unambiguous prefixes.
constexpr auto kUnsafeLong = std::to_array<UnsafeOption>({
    {"rsh", "the remote shell"},
    {"rsync-path", "the remote rsync program"},
    {"remote-option", "options of the remote side"},
    {"log-file", "a log file"},
    {"write-batch", "a batch file"},
    {"only-write-batch", "a batch file"},
    {"read-batch", "a batch file"},
    {"daemon", "daemon mode"},
    {"config", "daemon mode"},
    {"dparam", "daemon mode"},
    {"server", "server mode"},
    {"sender", "server mode"},
});

// Long options whose value may come as the next word ("--timeout 30").
// Only options that take a value wherever rsync knows them belong here: a
// word after any other option would be an operand, and is refused.
constexpr auto kLongWithValue = std::to_array<std::string_view>({
    "info",
    "debug",
    "stderr",
    "backup-dir",
    "suffix",
    "confine-root",
    "chmod",
    "checksum-choice",
    "block-size",
    "max-delete",
    "max-size",
    "min-size",
    "max-alloc",
    "partial-dir",
    "usermap",
    "groupmap",
    "chown",
    "timeout",
    "contimeout",
    "modify-window",
    "temp-dir",
    "compare-dest",
    "copy-dest",
    "link-dest",
    "compress-choice",
    "compress-level",
    "compress-threads",
    "skip-compress",
    "filter",
    "exclude",
    "exclude-from",
    "include",
    "include-from",
    "files-from",
    "copy-as",
    "address",
    "port",
    "sockopts",
    "outbuf",
    "out-format",
    "log-file-format",
    "password-file",
    "early-input",
    "bwlimit",
    "stop-after",
    "stop-at",
    "protocol",
    "iconv",
    "checksum-seed",
});

bool IsFlagSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string Shown(std::string_view word) {
  if (word.size() <= kShownWordLength) return std::string(word);
  return std::string(word.substr(0, kShownWordLength)) + "...";
}

std::unexpected<Error> FlagRefused(std::string_view word, std::string_view why) {
  return Fail("rsync_flags must not hold \"" + Shown(word) + "\": " + std::string(why));
}

// What a long option name sets, when it is unsafe.
std::optional<std::string_view> UnsafeLong(std::string_view name) {
  for (const UnsafeOption& o : kUnsafeLong) {
    if (o.name.starts_with(name)) return o.sets;
  }
  return std::nullopt;
}

bool TakesValue(std::string_view name) {
  for (std::string_view n : kLongWithValue) {
    if (n == name) return true;
  }
  return false;
}

// The outcome of one option word: refused, or whether the next word is its
// value.
struct OptionWord {
  bool nextIsValue = false;
};

// "--name" or "--name=value".
Result<OptionWord> CheckLongOption(std::string_view word) {
  std::string_view name = word.substr(2);
  const size_t eq = name.find('=');
  const bool hasValue = eq != std::string_view::npos;
  if (hasValue) name = name.substr(0, eq);
  if (name.empty()) return FlagRefused(word, "only options are allowed");
  for (char c : name) {
    if (!IsAlnum(c) && c != '-') return FlagRefused(word, "only options are allowed");
  }
  if (auto sets = UnsafeLong(name)) return FlagRefused(word, "it sets " + std::string(*sets));
  return OptionWord{.nextIsValue = !hasValue && TakesValue(name)};
}

// "-abc": single-letter options, where one that takes a value takes the rest
// of the word, or the next word when it is last ("-avf rule", "-Tdir").
Result<OptionWord> CheckShortOptions(std::string_view word) {
  for (size_t i = 1; i < word.size(); ++i) {
    switch (word[i]) {
      case 'e':
        return FlagRefused(word, "it sets the remote shell");
      case 'M':
        return FlagRefused(word, "it sets options of the remote side");
      case 'B':
      case 'f':
      case 'T':
      case '@':
        return OptionWord{.nextIsValue = i + 1 == word.size()};
      default:
        if (!IsAlnum(word[i])) return FlagRefused(word, "only options are allowed");
    }
  }
  return OptionWord{};
}

// Long options that delete files in the destination, or in the source
// (--remove-source-files and its old name). A word names one of these when
// its name is the whole name or a shortening of it, as for kUnsafeLong.
constexpr auto kDeletingLong = std::to_array<std::string_view>({
    "del",
    "delete",
    "delete-before",
    "delete-during",
    "delete-delay",
    "delete-after",
    "delete-excluded",
    "delete-missing-args",
    "remove-source-files",
    "remove-sent-files",
});

Result<OptionWord> CheckFlagWord(std::string_view word) {
  if (word.starts_with("--") && word.size() > 2) return CheckLongOption(word);
  if (word.starts_with('-') && word.size() > 1 && word[1] != '-') return CheckShortOptions(word);
  // A file name, "-" or "--": rsync would take what follows as operands.
  return FlagRefused(word, "only options are allowed");
}

// Calls `onOption` with every word of `flags` (split at white space, as the
// runner splits them) that is an option rather than the value of the option
// before it; `onOption` says whether the next word is its value, or refuses
// the word, which ends the walk with its error.
template <typename OnOption>
Result<void> ForEachOptionWord(std::string_view flags, OnOption&& onOption) {
  bool valueExpected = false;
  size_t i = 0;
  while (i < flags.size()) {
    while (i < flags.size() && IsFlagSpace(flags[i])) ++i;
    const size_t start = i;
    while (i < flags.size() && !IsFlagSpace(flags[i])) ++i;
    if (i == start) break;
    const std::string_view word = flags.substr(start, i - start);
    // A value word that looks like an option is checked as one: some
    // parsers would read it so.
    if (valueExpected && !word.starts_with('-')) {
      valueExpected = false;
      continue;
    }
    Result<OptionWord> checked = onOption(word);
    if (!checked) return Fail(checked.error());
    valueExpected = checked->nextIsValue;
  }
  return {};
}

// White space, control characters, or one of `forbidden`.
bool HoldsAny(std::string_view text, std::string_view forbidden) {
  for (char c : text) {
    if (IsFlagSpace(c) || IsControl(c) || forbidden.find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

Result<void> CheckSide(std::string_view field, std::string_view path, const Machine* machine) {
  if (machine) {
    auto wrapped = [&](const Error& e) { return Fail(Error::wrap("machine " + machine->Name, e)); };
    if (auto user = CheckSSHUser(machine->SSHUser); !user) return wrapped(user.error());
    if (auto host = CheckHost(machine->Host); !host) return wrapped(host.error());
  }
  return CheckPath(field, path, machine == nullptr);
}

}  // namespace

Result<void> CheckRsyncFlags(std::string_view flags) {
  for (char c : flags) {
    if (IsControl(c) && !IsFlagSpace(c))
      return Fail("rsync_flags must not hold control characters");
  }
  return ForEachOptionWord(flags, CheckFlagWord);
}

bool FlagsMayDelete(std::string_view flags) {
  bool deletes = false;
  auto walked = ForEachOptionWord(flags, [&](std::string_view word) -> Result<OptionWord> {
    if (word.starts_with("--")) {
      std::string_view name = word.substr(2);
      name = name.substr(0, name.find('='));
      for (std::string_view deleting : kDeletingLong) {
        if (!name.empty() && deleting.starts_with(name)) deletes = true;
      }
    }
    return CheckFlagWord(word);
  });
  // Flags that are refused never run; in doubt, they may delete.
  return deletes || !walked;
}

Result<void> CheckSSHUser(std::string_view user) {
  if (user.starts_with('-') || HoldsAny(user, "@:/")) {
    return Fail(
        "ssh_user must not begin with \"-\" or hold white space, control characters, "
        "\"@\", \":\" or \"/\"");
  }
  return {};
}

Result<void> CheckHost(std::string_view host) {
  if (host.starts_with('-') || host.starts_with("[-") || HoldsAny(host, "@/")) {
    return Fail(
        "host must not begin with \"-\" or hold white space, control characters, \"@\" or "
        "\"/\"");
  }
  return {};
}

Result<void> CheckPath(std::string_view field, std::string_view path, bool local) {
  if (path.starts_with('-')) return Fail(std::string(field) + " must not begin with \"-\"");
  if (local) {
    const size_t colon = path.find(':');
    if (colon != std::string_view::npos &&
        path.substr(0, colon).find('/') == std::string_view::npos) {
      return Fail(std::string(field) +
                  " on the server must not have a \":\" before its first \"/\" (rsync would "
                  "read it as host:path)");
    }
  }
  return {};
}

Result<void> CheckTransferFields(const SyncPair& pair, const Machine* source, const Machine* dest) {
  if (auto flags = CheckRsyncFlags(pair.RsyncFlags); !flags) return flags;
  if (auto s = CheckSide("source_path", pair.SourcePath, source); !s) return s;
  return CheckSide("dest_path", pair.DestPath, dest);
}

}  // namespace tidewell::models
