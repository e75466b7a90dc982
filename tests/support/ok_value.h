// Results a test relies on while arranging its scene.
#pragma once

#include <gtest/gtest.h>

#include "common/error.h"

namespace tidewell::testing {

// The value of `r`; a failure fails the running test with its message and
// gives a value-initialised T.
template <typename T>
T OkValue(Result<T> r) {
  EXPECT_TRUE(r) << r.error().message();
  return r ? std::move(*r) : T{};
}

}  // namespace tidewell::testing
