// The whole of tidewellctl: global options, the command, its exit status.
#pragma once

#include <span>
#include <string>

namespace tidewell::ctl {

// Runs the program on the words after its name; gives the exit status.
int Main(std::span<const std::string> words);

}  // namespace tidewell::ctl
