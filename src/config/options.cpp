/*
 * Turns the command-line arguments into a ParseOutcome and builds the help text. The table of text
 * options drives both, so a new one needs a row there and a field in Options. Arguments are read
 * from left to right, a repeated option overwriting its earlier value, until a problem, a help
 * request or the first non-option. The values of text options are stored unchecked.
 */
#include "config/options.h"

#include <array>

namespace tidewell::config {
namespace {

// `field` is a pointer to member: it names the place for the value without an object, and
// ParseOptions applies it to the Options it is filling.
struct TextOption {
  std::string_view name;
  std::string Options::*field;
  std::string_view placeholder;
  std::string_view help;
};

constexpr std::array kTextOptions = {
    TextOption{"config", &Options::config, "path", "Path to config.yaml"},
    TextOption{"data-dir", &Options::dataDir, "dir", "Data directory"},
    TextOption{"addr", &Options::addr, "host:port", "HTTP listen address"},
};

constexpr std::string_view kVersionFlag = "version";

// The spellings of a boolean value that the flag accepts.
bool ParseBool(std::string_view v, bool& out) {
  // The match is exact, so "yes" or "tRUE" is refused, and `out` then keeps its value.
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return out = false, true;
  }
  return false;
}

// Starts from a fresh outcome, so options read before the problem are dropped.
ParseOutcome Problem(std::string text) {
  ParseOutcome out;
  out.kind = ParseOutcome::Kind::kError;
  out.problem = std::move(text);
  return out;
}

}  // namespace

ParseOutcome ParseOptions(std::span<const std::string_view> args) {
  ParseOutcome out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends the options
    std::string_view body = arg.substr(1);
    if (body[0] == '-') {
      body.remove_prefix(1);
      if (body.empty()) break;  // "--"
    }
    // Catches "---addr", "-=x" and "--=x", which have no usable name.
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return Problem("bad option syntax: " + std::string(arg));
    }
    std::string_view name = body;
    std::string_view value;
    bool hasValue = false;
    // Splits at the first '=', so "-addr=a=b" gives "a=b". "-addr=" gives an empty value and does
    // not take the next argument.
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }

    if (name == "h" || name == "help") {
      out.kind = ParseOutcome::Kind::kHelp;
      return out;
    }
    // A flag never takes the next argument: "-version false" turns it on and then stops at
    // "false"; only "-version=false" turns it off.
    if (name == kVersionFlag) {
      bool on = true;
      if (hasValue && !ParseBool(value, on)) {
        return Problem("invalid boolean value \"" + std::string(value) + "\" for -version");
      }
      out.options.version = on;
      continue;
    }
    const TextOption* option = nullptr;
    for (const auto& o : kTextOptions) {
      if (o.name == name) option = &o;
    }
    if (option == nullptr) return Problem("option provided but not defined: -" + std::string(name));
    if (!hasValue) {
      if (i + 1 >= args.size()) return Problem("option needs an argument: -" + std::string(name));
      // The next argument is taken even when it starts with a dash, and stepping i past it keeps
      // it from being read as an option.
      value = args[++i];
    }
    out.options.*(option->field) = std::string(value);
  }
  return out;
}

std::string Usage(std::string_view program) {
  std::string out = "Usage: " + std::string(program) + " [options]\n\nOptions:\n";
  auto line = [&out](std::string_view left, std::string_view help) {
    std::string l = "  " + std::string(left);
    // Pads the left column to 26: "  -config <path>" has 16 characters and gets 10 blanks. A
    // longer text would be cut, so a long new option needs a wider column.
    l.resize(26, ' ');
    out += l + std::string(help) + "\n";
  };
  for (const auto& o : kTextOptions) {
    line("-" + std::string(o.name) + " <" + std::string(o.placeholder) + ">", o.help);
  }
  line("-version", "Print version");
  line("-h, -help", "Show this help");
  out += "\nOptions take one or two dashes; a value follows as the next argument or after '='.\n";
  return out;
}

}  // namespace tidewell::config
