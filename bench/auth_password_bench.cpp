// Cost of one password check at bcrypt cost 10, which bounds login
// throughput per core. Baseline: libxcrypt's crypt_rn on the same hash,
// called directly; the ratio shows what VerifyPassword adds.
#include <benchmark/benchmark.h>
#include <crypt.h>

#include <cstdio>
#include <memory>
#include <string>

#include "auth/password.h"

namespace {

const std::string& Hash() {
  static const std::string hash = *tidewell::auth::HashPassword("bench password");
  return hash;
}

void BM_BaselineCryptRn(benchmark::State& state) {
  auto data = std::make_unique<crypt_data>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypt_rn("bench password", Hash().c_str(), data.get(), sizeof *data));
  }
}

void BM_VerifyPassword(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tidewell::auth::VerifyPassword(Hash(), "bench password"));
  }
}

BENCHMARK(BM_BaselineCryptRn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond);

// Prints VerifyPassword's time as a ratio of the baseline.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.benchmark_name() == "BM_BaselineCryptRn") baseline_ = run.GetAdjustedRealTime();
      if (run.benchmark_name() == "BM_VerifyPassword" && baseline_ > 0) {
        std::printf("VerifyPassword: %.1f ms per check, %.2fx the direct crypt_rn call\n",
                    run.GetAdjustedRealTime(), run.GetAdjustedRealTime() / baseline_);
      }
    }
  }

 private:
  double baseline_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
