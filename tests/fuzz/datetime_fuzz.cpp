// DATETIME and RFC 3339 texts: whatever parses prints back to a text that
// parses to the same instant (to the second for RFC 3339, which the answers
// cut there).
#include <chrono>
#include <cstdlib>
#include <string>

#include "common/time.h"

using namespace std::chrono;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto t = tidewell::ParseDbTime(text)) {
    auto again = tidewell::ParseDbTime(tidewell::FormatDbTime(*t));
    Check(again && *again == *t);
    auto stamp = tidewell::ParseDbTime(tidewell::FormatDbTimestamp(*t));
    Check(stamp && *stamp == floor<seconds>(*t));
  } else {
    Check(!t.error().message().empty());
  }

  if (auto t = tidewell::ParseRfc3339(text)) {
    auto again = tidewell::ParseRfc3339(tidewell::FormatRfc3339(*t));
    Check(again && *again == floor<seconds>(*t));
  }
  return 0;
}
