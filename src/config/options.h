// The command-line options of the server.
//
// Options start with one or two dashes; a value follows as the next argument
// or after '=' ("-addr :9000", "--addr=:9000"). The flag "version" takes no
// value but accepts "=true" / "=false". Parsing stops at "--" or at the first
// argument that is not an option; the rest is ignored.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tidewell::config {

struct Options {
  std::string config;    // Path to config.yaml
  std::string dataDir;   // Data directory
  std::string addr;      // HTTP listen address
  bool version = false;  // Print version
};

struct ParseOutcome {
  enum class Kind {
    kRun,    // options parsed; go on
    kHelp,   // -h, -help or --help was given
    kError,  // unknown option, missing or bad value: `problem` says which
  };
  Kind kind = Kind::kRun;
  Options options;
  std::string problem;
};

// Parses the arguments after the program name.
ParseOutcome ParseOptions(std::span<const std::string_view> args);

// The help text, ending in a line feed.
std::string Usage(std::string_view program);

}  // namespace tidewell::config
