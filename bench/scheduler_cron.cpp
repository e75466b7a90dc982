// Cost of one NextRun (target: at most 1 ms in the worst case, an expression
// that never matches within the year searched). Baseline: the plain search
// that tests every minute of the year, run beside it on the same expressions
// and start moments; the ratio shows what skipping months, days and hours
// saves.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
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

// Never within a year / every quarter hour / Friday the 13th.
constexpr Case kCases[] = {
    {"never", "0 0 30 2 *"},
    {"quarter-hourly", "*/15 * * * *"},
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

template <Time (*Search)(const CronExpr&, Time)>
void BM_NextRun(benchmark::State& state, const char* text) {
  const CronExpr expr = *tidewell::scheduler::ParseCron(text);
  const std::vector<Time>& starts = Starts();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Search(expr, starts[i++ % starts.size()]));
  }
}

Time Smart(const CronExpr& e, Time from) { return tidewell::scheduler::NextRun(e, from); }
Time Plain(const CronExpr& e, Time from) {
  return tidewell::scheduler::testing::NextRunByMinutes(e, from);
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
