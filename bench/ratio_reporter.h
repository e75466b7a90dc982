// A Google Benchmark console reporter that prints, after each benchmark that
// has a baseline run beside it, a line comparing the two.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tidewell::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Gives the name of a benchmark's baseline, or "" when it has none. The
  // baseline must be registered before the benchmark it is compared with.
  using BaselineOf = std::function<std::string(const std::string& name)>;
  // Prints the comparison; times are in the benchmarks' own unit.
  using Line = std::function<void(const std::string& name, double time, double baseline)>;

  RatioReporter(BaselineOf baselineOf, Line line)
      : baselineOf_(std::move(baselineOf)), line_(std::move(line)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const std::string name = run.benchmark_name();
      const double time = run.GetAdjustedRealTime();
      times_[name] = time;
      auto baseline = times_.find(baselineOf_(name));
      if (baseline != times_.end() && baseline->first != name && baseline->second > 0) {
        line_(name, time, baseline->second);
      }
    }
  }

 private:
  BaselineOf baselineOf_;
  Line line_;
  std::map<std::string, double> times_;
};

// Runs the registered benchmarks with `reporter`.
inline int RunWithRatios(int argc, char** argv, RatioReporter reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tidewell::bench
