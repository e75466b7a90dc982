// Short child programs beside rsync: the snapshot folder steps, and the
// commands tidewellctl shows on the terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tidewell::syncengine {

// Gets each block a child wrote, from stream 1 (standard output) or 2
// (standard error); false stops the child (SIGKILL).
using OutputBlock = std::function<bool(int stream, std::string_view block)>;

// Runs argv[0] (found through PATH) to its end, standard input empty, and
// gives its exit status (0..255, -1 when ended by a signal). A stop request
// kills it and gives kCancelled.
Result<int> RunWithOutput(const std::stop_token& stop, const std::vector<std::string>& argv,
                          const OutputBlock& onOutput);

struct CapturedOutput {
  int exitCode = 0;
  std::string out, err;
};

// RunWithOutput keeping the output; a stream longer than `limit` bytes is an
// error (the program is killed).
Result<CapturedOutput> RunCaptured(const std::stop_token& stop,
                                   const std::vector<std::string>& argv,
                                   size_t limit = size_t{1} << 20);

}  // namespace tidewell::syncengine
