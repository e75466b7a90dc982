// Command-line words of tidewellctl: options and positional arguments.
//
// Options take one or two dashes ("-json", "--json"); an option with a value
// takes it as the next word or after '=' ("-n 3", "--n=3"). "-h", "-help"
// and "--help" ask for help. "--" ends the options; "-" alone is a
// positional argument.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tidewell::ctl {

struct OptionSpec {
  std::string_view name;
  bool takesValue = false;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  // Every option given, by name; a flag's value is empty. A repeated option
  // keeps its last value.
  std::map<std::string, std::string, std::less<>> options;
  bool help = false;

  bool Has(std::string_view name) const { return options.contains(name); }
};

enum class Positional {
  kMixed,   // options may come before, between and after positional words
  kStopAt,  // the first positional word and everything after it are positional
};

// Parses `words` against `specs`. An unknown option, a missing value or a
// value given to a flag is an error whose message names the option.
Result<ParsedArgs> ParseArgs(std::span<const std::string> words, std::span<const OptionSpec> specs,
                             Positional mode);

}  // namespace tidewell::ctl
