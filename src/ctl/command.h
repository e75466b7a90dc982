// The commands of tidewellctl and what each one is given.
//
// Every command returns the process's exit status: 0 on success, 1 when it
// failed, 2 when it was called wrongly (its usage is printed then).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/config.h"
#include "ctl/args.h"

namespace tidewell::ctl {

inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

struct Command;

// The configuration a package installation keeps; read when neither
// -config nor -data-dir is given.
inline constexpr std::string_view kSystemConfigPath = "/etc/tidewell/config.yaml";

struct Invocation {
  const Command* command = nullptr;
  // The global options, empty when not given.
  std::string configPath, dataDir;
  // The command's own words, parsed against its options.
  ParsedArgs args;

  // The configuration file LoadConfig reads: -config, else kSystemConfigPath
  // when -data-dir is not given either; empty for none.
  std::string_view ConfigPath() const;
  // The configuration as the server would load it, except that the data
  // directory option wins over TIDEWELL_DATA_DIR and the file's data_dir,
  // and that kSystemConfigPath is read when no option names the file or
  // the data directory.
  Result<config::Config> LoadConfig() const;
};

struct Command {
  std::string_view name;      // "schedule add"
  std::string_view synopsis;  // "PAIR CRON [-disabled]"
  std::string_view summary;   // one line for the overview
  std::string_view details;   // the body of `help COMMAND`, lines ending in '\n'
  std::vector<OptionSpec> options;
  size_t minArgs = 0, maxArgs = 0;
  int (*run)(const Invocation&) = nullptr;
};

// Every command, in the order the overview lists them.
std::span<const Command> Commands();

// The help of one command, ending in a line feed.
std::string CommandHelp(const Command& command);

// Prints "tidewellctl: <message>" on standard error; gives kFailed.
int Failed(const Error& error);
// Prints "tidewellctl <command>: <problem>" and the command's help on
// standard error; gives kUsage.
int UsageError(const Command& command, std::string_view problem);
// "warning: <text>" on standard error.
void Warn(std::string_view text);
// `text` on standard output as it is.
void Print(std::string_view text);

}  // namespace tidewell::ctl
