// Cost of one password check at bcrypt cost 10, which bounds login
// throughput per core. Baseline: libxcrypt's crypt_rn on the same hash,
// called directly; the ratio shows what VerifyPassword adds.
#include <benchmark/benchmark.h>
#include <crypt.h>

#include <cstdio>
#include <memory>
#include <string>

#include "auth/password.h"
#include "ratio_reporter.h"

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

}  // namespace

int main(int argc, char** argv) {
  // Prints VerifyPassword's time as a ratio of the baseline.
  return tidewell::bench::RunWithRatios(
      argc, argv,
      tidewell::bench::RatioReporter(
          [](const std::string& name) {
            return name == "BM_VerifyPassword" ? "BM_BaselineCryptRn" : "";
          },
          [](const std::string&, double ms, double baseline) {
            std::printf("VerifyPassword: %.1f ms per check, %.2fx the direct crypt_rn call\n", ms,
                        ms / baseline);
          }));
}
