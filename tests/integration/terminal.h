// A program run on a pseudo-terminal, as when an operator types into it:
// its standard input, output and error are the terminal, and the test
// reads what the terminal shows and types into it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"

namespace tidewell::testing {

class TerminalChild {
 public:
  // Starts `program` with `args` after its name, in the environment of the
  // test without its TIDEWELL_ variables. Throws when the terminal or the
  // process cannot be made.
  TerminalChild(const std::string& program, const std::vector<std::string>& args);
  ~TerminalChild();  // kills the child if it still runs
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  // Reads what the terminal shows until `text` has appeared after the
  // previous match; false when the deadline passes or the child ends first.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Types `text` as keys, "\n" being the Enter key.
  void Type(std::string_view text);
  // Waits for the child to end, reading all it shows; kills it at the deadline.
  Exit Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Everything the terminal showed so far.
  const std::string& shown() const { return shown_; }

 private:
  // Reads what arrives until `until`; false once the terminal is closed.
  bool Pump(std::chrono::steady_clock::time_point until);

  pid_t pid_ = -1;
  int master_ = -1;
  bool closed_ = false;
  std::string shown_;
  size_t matched_ = 0;  // WaitFor looks after this offset
  bool reaped_ = false;
  Exit exit_;
};

}  // namespace tidewell::testing
