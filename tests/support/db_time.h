// Times written as the database writes them, for arranging rows and
// stating expected instants.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "common/time.h"

namespace tidewell::testing {

// The instant of any text ParseDbTime accepts; bad text fails the test and
// gives the zero time.
inline Time At(std::string_view text) {
  auto t = ParseDbTime(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Time{});
}

}  // namespace tidewell::testing
