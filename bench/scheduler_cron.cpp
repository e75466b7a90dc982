// Cost of one NextRun (target: at most 1 ms in the worst case, an expression
// that never matches, searched through the whole 400-year calendar cycle).
// Baseline: the plain search that tests every minute of the same 400 years
// (seconds per call for the cases that never match), run beside it on the same
// expressions and start moments; the ratio shows what skipping months, days
// and hours saves.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/time.h"
#include "ratio_reporter.h"
#include "scheduler/cron.h"
#include "unit/scheduler/cron_reference.h"

namespace {

using tidewell::Time;
using tidewell::scheduler::CronExpr;

struct Case {
  const char* label;
  const char* expr;
};

// Never (a day February lacks; the 31st of the months of 30 days or fewer,
// which costs the most steps per year) / every quarter hour / Friday the 13th
// / leap day, up to eight years apart.
constexpr Case kCases[] = {
    {"never", "0 0 30 2 *"},       {"never-31st", "0 0 31 2,4,6,9,11 *"},
    {"leap-day", "0 0 29 2 *"},    {"quarter-hourly", "*/15 * * * *"},
    {"friday-13th", "0 0 13 * 5"},
};

// Start moments spread over a few years, with seconds and fractions, so that
// the cost does not depend on one lucky start.
const std::vector<Time>& Starts() {
  static const std::vector<Time> starts = [] {
    std::vector<Time> out;
    Time t = *tidewell::ParseDbTime("2026-01-01 00:00:00");
    for (int i = 0; i < 64; ++i) {
      out.push_back(t);
      t += std::chrono::hours(24 * 17 + 7) + std::chrono::seconds(13) +
           std::chrono::milliseconds(250);
    }
    return out;
  }();
  return starts;
}

template <std::optional<Time> (*Search)(const CronExpr&, Time)>
void BM_NextRun(benchmark::State& state, const char* text) {
  const CronExpr expr = *tidewell::scheduler::ParseCron(text);
  const std::vector<Time>& starts = Starts();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Search(expr, starts[i++ % starts.size()]));
  }
}

std::optional<Time> Smart(const CronExpr& e, Time from) {
  return tidewell::scheduler::NextRun(e, from);
}
std::optional<Time> Plain(const CronExpr& e, Time from) {
  constexpr std::chrono::days kCycle{146097};  // 400 years, as NextRun searches
  return tidewell::scheduler::testing::NextRunByMinutes(e, from, kCycle);
}

void Register() {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("Plain/") + c.label).c_str(), BM_NextRun<Plain>,
                                 c.expr)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("NextRun/") + c.label).c_str(), BM_NextRun<Smart>,
                                 c.expr)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return tidewell::bench::RunWithRatios(
      argc, argv,
      tidewell::bench::RatioReporter(
          [](const std::string& name) {
            return name.starts_with("NextRun/") ? "Plain/" + name.substr(8) : std::string();
          },
          [](const std::string& name, double us, double plain) {
            std::printf(
                "NextRun %s: %.2f us per call (target <= 1000 us), %.0fx faster than the plain "
                "search\n",
                name.substr(8).c_str(), us, plain / us);
          }));
}
