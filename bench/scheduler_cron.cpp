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

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const std::string name = run.benchmark_name();
      const double us = run.GetAdjustedRealTime();
      const auto slash = name.find('/');
      const std::string kind = name.substr(0, slash), label = name.substr(slash + 1);
      if (kind == "Plain") plain_[label] = us;
      if (kind == "NextRun" && plain_.count(label) > 0) {
        std::printf(
            "NextRun %s: %.2f us per call (target <= 1000 us), %.0fx faster than the plain "
            "search\n",
            label.c_str(), us, plain_[label] / us);
      }
    }
  }

 private:
  std::map<std::string, double> plain_;
};

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
