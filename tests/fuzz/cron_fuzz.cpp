// Cron expressions: parsing never fails badly, and the next run it gives is
// strictly later, matches, lies within 400 years, and no earlier minute
// matched; an expression with no next run has none from any other moment, and
// one with a next run has another after it.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "scheduler/cron.h"

using namespace std::chrono;
using tidewell::Time;
namespace scheduler = tidewell::scheduler;

namespace {

// Every earlier minute is checked only when the answer is this close; the
// search may otherwise walk a whole year, which would slow the run down.
constexpr auto kCheckedSpan = hours(48);

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Any instant from 1970 to about 2200, to the nanosecond.
  const auto offset = in.ConsumeIntegralInRange<int64_t>(0, int64_t{7'200'000'000} * 1'000'000'000);
  const Time from{nanoseconds(offset)};
  const std::string text = in.ConsumeRemainingBytesAsString();

  auto expr = scheduler::ParseCron(text);
  if (!expr) {
    Check(!expr.error().message().empty());
    return 0;
  }
  const auto bounded = [](const std::vector<int64_t>& list, int64_t lo, int64_t hi) {
    for (int64_t v : list) Check(v >= lo && v <= hi);
  };
  bounded(expr->Minute, 0, 59);
  bounded(expr->Hour, 0, 23);
  bounded(expr->DayOfMonth, 1, 31);
  bounded(expr->Month, 1, 12);
  bounded(expr->DayOfWeek, 0, 6);

  const std::optional<Time> found = scheduler::NextRun(*expr, from);
  if (!found) {
    Check(!scheduler::NextRun(*expr, from + days(1234)).has_value());
    return 0;
  }
  const Time next = *found;
  Check(next > from);
  Check(next - from <= days(146097));
  Check((next - from) % minutes(1) == nanoseconds(0));
  Check(expr->Matches(next));
  Check(scheduler::NextRun(*expr, next).has_value());
  if (next - from <= kCheckedSpan) {
    for (Time t = from + minutes(1); t < next; t += minutes(1)) Check(!expr->Matches(t));
  }
  return 0;
}
