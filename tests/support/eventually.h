// Waiting for a condition that another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>

namespace tidewell::testing {

// Polls `done` every 2 ms until it holds (true) or `limit` has passed
// (false). The limit is generous: it only stops a test that would hang.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tidewell::testing
