// A short child program whose output is kept, for the folder steps that run
// beside rsync.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.h"

namespace tidewell::syncengine {

struct CapturedOutput {
  int exitCode = 0;  // 0..255, -1 when ended by a signal
  std::string out, err;
};

// Runs argv[0] (found through PATH) to its end, standard input empty, and
// gives its exit status and output. A stream longer than `limit` bytes is an
// error (the program is killed); so is a stop request, which kills it too.
Result<CapturedOutput> RunCaptured(const std::stop_token& stop,
                                   const std::vector<std::string>& argv,
                                   size_t limit = size_t{1} << 20);

}  // namespace tidewell::syncengine
