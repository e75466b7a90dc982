/*
 * Turns the words of the command line into the call of one command and an exit status. The words
 * are parsed twice: first for the global options, stopping at the command's name, then, once
 * Resolve has matched that name, for the command's own options. Help that was asked for goes to
 * standard output with status 0; after a wrong call the help goes to standard error with status 2.
 * The command runs only when its argument count fits the table.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "ctl/command.h"
#include "ctl/main.h"

namespace tidewell::ctl {
namespace {

const std::vector<OptionSpec> kGlobalOptions = {
    {"config", true}, {"data-dir", true}, {"version", false}};

std::string Overview(std::string_view group) {
  std::string out =
      "Usage: tidewellctl [global options] COMMAND [ARGS]\n\n"
      "Operates on the data directory of a Tidewell server, also while it runs.\n\n"
      "Commands:\n";
  for (const Command& c : Commands()) {
    if (!group.empty() && !c.name.starts_with(std::string(group) + " ")) continue;
    std::string left = "  " + std::string(c.name) + " " + std::string(c.synopsis);
    // Pads the left column to 44 characters, or by two spaces when name and synopsis are too long
    // for that: `  schedule enable ID` has 20 and grows to 44, a left part of 60 grows to 62.
    left.resize(std::max<size_t>(left.size() + 2, 44), ' ');
    out += left + std::string(c.summary) + "\n";
  }
  if (group.empty()) {
    out += "  help [COMMAND]                            the help of one command\n";
  }
  out +=
      "\nGlobal options, before the command:\n"
      "  -config FILE     Path to config.yaml\n"
      "  -data-dir DIR    Data directory\n"
      "  -version         Print the version and exit\n"
      "The data directory is -data-dir, else TIDEWELL_DATA_DIR, else the file's\n"
      "data_dir, else the working directory. The file is -config FILE; without\n"
      "-config and -data-dir it is " +
      std::string(kSystemConfigPath) +
      " when that exists.\n"
      "Options take one or two dashes; a value follows as the next argument or\n"
      "after '='. A command's own options may follow its arguments.\n\n"
      "Exit status: 0 on success, 1 on failure, 2 on a usage error.\n";
  return out;
}

const Command* Find(std::string_view name) {
  for (const Command& c : Commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// True when `word` names a group of commands ("schedule" for "schedule
// add", ...), whose commands are named by two words.
bool IsGroup(std::string_view word) {
  for (const Command& c : Commands()) {
    // The size test keeps the index in range, and the test for a space keeps `stat` from matching
    // `status`.
    if (c.name.size() > word.size() && c.name.starts_with(word) && c.name[word.size()] == ' ') {
      return true;
    }
  }
  return false;
}

// The command named by the first one or two words, and how many words the
// name took; null when the words name none.
const Command* Resolve(const std::vector<std::string>& words, size_t& used) {
  if (words.empty()) return nullptr;
  // A group's command takes two words even when only one was given, so `used` can exceed the
  // number of words: `schedule` alone sets 2 and gives null. `passwd bob` sets 1, which leaves
  // `bob` as an argument.
  if (IsGroup(words[0])) {
    used = 2;
    return words.size() >= 2 ? Find(words[0] + " " + words[1]) : nullptr;
  }
  used = 1;
  return Find(words[0]);
}

int Help(const std::vector<std::string>& topic) {
  if (topic.empty()) {
    Print(Overview(""));
    return kOk;
  }
  size_t used = 0;
  // The name must take up the whole topic: `help passwd bob` falls through to the error below.
  if (const Command* c = Resolve(topic, used); c != nullptr && used == topic.size()) {
    Print(CommandHelp(*c));
    return kOk;
  }
  if (topic.size() == 1 && IsGroup(topic[0])) {
    Print(Overview(topic[0]));
    return kOk;
  }
  std::string name;
  for (const auto& w : topic) name += (name.empty() ? "" : " ") + w;
  std::fprintf(stderr, "tidewellctl: no command named \"%s\"\n\n%s", name.c_str(),
               Overview("").c_str());
  return kUsage;
}

int ArgumentCountError(const Command& command, size_t given) {
  std::string problem = given < command.minArgs ? "missing arguments" : "too many arguments";
  // `schedule add 1 0 3 1 1 1` has 6 arguments where 2 are allowed, which points to an expression
  // that the shell split.
  if (given > command.maxArgs && command.synopsis.find("CRON") != std::string_view::npos) {
    problem += " (quote the cron expression as one argument, such as '0 3 * * *')";
  }
  return UsageError(command, problem);
}

}  // namespace

int Main(std::span<const std::string> words) {
  // Stopping at the command's name leaves the words after it for the second parse, so `status
  // -json` is not refused here for an option that is not global.
  auto global = ParseArgs(words, kGlobalOptions, Positional::kStopAt);
  if (!global) {
    std::fprintf(stderr, "tidewellctl: %s\n\n%s", global.error().message().c_str(),
                 Overview("").c_str());
    return kUsage;
  }
  // The version query does nothing else, whatever follows.
  if (global->Has("version")) {
    Print(std::string(TIDEWELL_VERSION) + "\n");
    return kOk;
  }
  const std::vector<std::string>& rest = global->positional;
  if (rest.empty()) {
    if (global->help) return Help({});
    std::fprintf(stderr, "tidewellctl: no command given\n\n%s", Overview("").c_str());
    return kUsage;
  }
  if (rest[0] == "help") return Help({rest.begin() + 1, rest.end()});

  size_t used = 0;
  const Command* command = Resolve(rest, used);
  if (command == nullptr) {
    if (IsGroup(rest[0]) && (rest.size() == 1 || rest[1].starts_with('-'))) {
      // "tidewellctl schedule" or "schedule -h": the group's commands.
      const bool asked =
          rest.size() > 1 && (rest[1] == "-h" || rest[1] == "-help" || rest[1] == "--help");
      std::fputs(Overview(rest[0]).c_str(), asked ? stdout : stderr);
      return asked ? kOk : kUsage;
    }
    const auto shown = static_cast<std::ptrdiff_t>(std::min(used, rest.size()));
    // Help finds no command of this name either, so it prints its "no command named" error and
    // gives kUsage: `schedule frob x` shows "schedule frob", `frob x` shows "frob".
    return Help(std::vector<std::string>(rest.begin(), rest.begin() + shown));
  }

  Invocation inv;
  inv.command = command;
  if (auto it = global->options.find("config"); it != global->options.end()) {
    inv.configPath = it->second;
  }
  if (auto it = global->options.find("data-dir"); it != global->options.end()) {
    inv.dataDir = it->second;
  }
  const std::vector<std::string> own(rest.begin() + static_cast<std::ptrdiff_t>(used), rest.end());
  auto parsed = ParseArgs(own, command->options, Positional::kMixed);
  if (!parsed) return UsageError(*command, parsed.error().message());
  // Tested before the count, so that `schedule add -h` shows its help instead of failing for
  // missing arguments.
  if (parsed->help || global->help) {
    Print(CommandHelp(*command));
    return kOk;
  }
  const size_t given = parsed->positional.size();
  if (given < command->minArgs || given > command->maxArgs) {
    return ArgumentCountError(*command, given);
  }
  inv.args = std::move(*parsed);
  return command->run(inv);
}

}  // namespace tidewell::ctl
