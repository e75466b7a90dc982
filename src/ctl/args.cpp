/*
 * Sorts command-line words into options, positional words and a help flag in one pass. ParseArgs
 * looks each option up in the caller's specs, and the first error ends the parse without a partial
 * result.
 */
#include "ctl/args.h"

#include <algorithm>

namespace tidewell::ctl {
namespace {

// The minimum of two characters makes "-" positional and guarantees that ParseArgs finds a first
// byte in `body`.
bool IsOption(std::string_view word) { return word.size() >= 2 && word[0] == '-'; }

}  // namespace

Result<ParsedArgs> ParseArgs(std::span<const std::string> words, std::span<const OptionSpec> specs,
                             Positional mode) {
  ParsedArgs out;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!IsOption(word)) {
      if (mode == Positional::kStopAt) {
        out.positional.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
        return out;
      }
      out.positional.push_back(word);
      continue;
    }
    std::string_view body = std::string_view(word).substr(1);
    if (body[0] == '-') body.remove_prefix(1);
    if (body.empty()) {  // "--"
      out.positional.insert(out.positional.end(),
                            words.begin() + static_cast<std::ptrdiff_t>(i + 1), words.end());
      return out;
    }
    std::string_view name = body;
    std::string_view value;
    const size_t eq = body.find('=');
    if (eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    // Help is tested before the specs, so no command has to declare it.
    if (name == "h" || name == "help") {
      out.help = true;
      continue;
    }
    auto spec = std::find_if(specs.begin(), specs.end(),
                             [name](const OptionSpec& s) { return s.name == name; });
    if (name.empty() || spec == specs.end()) {
      return Fail("unknown option: -" + std::string(name));
    }
    if (!spec->takesValue) {
      // Testing `eq` rather than `value` refuses "-json=" too.
      if (eq != std::string_view::npos) return Fail("-" + std::string(name) + " takes no value");
      out.options[std::string(name)] = "";
      continue;
    }
    if (eq == std::string_view::npos) {
      if (i + 1 >= words.size()) return Fail("option -" + std::string(name) + " needs a value");
      // The next word is taken whatever it looks like: "-n -3" stores "-3". Advancing `i` keeps it
      // from being parsed again.
      value = words[++i];
    }
    out.options[std::string(name)] = std::string(value);
  }
  return out;
}

}  // namespace tidewell::ctl
