#include "ctl/run_times.h"

#include <time.h>

#include <array>
#include <chrono>
#include <optional>

namespace tidewell::ctl {
namespace {

Result<Time> NextMatch(const scheduler::CronExpr& expr, Time after) {
  const std::optional<Time> next = scheduler::NextRun(expr, after);
  if (!next) return Fail("the expression matches no date at all");
  return *next;
}

std::string Show(Time t, bool local) {
  const time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  struct tm parts {};
  if (local) {
    localtime_r(&secs, &parts);
  } else {
    gmtime_r(&secs, &parts);
  }
  std::array<char, 64> buf{};
  const size_t n = strftime(buf.data(), buf.size(),
                            local ? "%Y-%m-%d %H:%M:%S %Z" : "%Y-%m-%d %H:%M:%S UTC", &parts);
  return std::string(buf.data(), n);
}

}  // namespace

Result<Time> FirstRunAfter(const scheduler::CronExpr& expr, Time now) {
  // Searching from the start of the current minute gives whole minutes, and
  // NextRun never gives its starting point, so the result lies after `now`.
  return NextMatch(expr, std::chrono::floor<std::chrono::minutes>(now));
}

Result<std::vector<Time>> NextRuns(const scheduler::CronExpr& expr, Time now, int count) {
  std::vector<Time> out;
  if (count <= 0) return out;
  auto first = FirstRunAfter(expr, now);
  if (!first) return Fail(first.error());
  out.push_back(*first);
  while (static_cast<int>(out.size()) < count) {
    auto next = NextMatch(expr, out.back());
    // Never taken: an expression with one match has one after every moment.
    if (!next) break;
    out.push_back(*next);
  }
  return out;
}

std::string ShowUtc(Time t) { return Show(t, false); }

std::string ShowLocal(Time t) { return Show(t, true); }

}  // namespace tidewell::ctl
