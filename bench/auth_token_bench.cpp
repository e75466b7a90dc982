// Cost of validating one login token (target: at most 5 us). Baseline: the
// bare HMAC-SHA-256 over the same signing input, the least any check costs;
// the ratio shows what decoding and claim checks add. Two forged tokens
// beside it must cost no more than a sound one: one just under the length
// limit with a wrong signature, and one of 64 KB (refused by its length).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <string>

#include "auth/jwt.h"
#include "ratio_reporter.h"

namespace {

const tidewell::auth::JWTManager& Manager() {
  static const tidewell::auth::JWTManager manager(std::string(64, 'k'), 24);
  return manager;
}

const std::string& Token() {
  static const std::string token = Manager().Generate(42, "administrator", "admin")->token;
  return token;
}

void BM_BaselineHmac(benchmark::State& state) {
  const std::string key(64, 'k');
  const std::string input = Token().substr(0, Token().rfind('.'));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                                  reinterpret_cast<const unsigned char*>(input.data()),
                                  input.size(), mac, &len));
  }
}

void BM_Validate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Manager().Validate(Token()));
}

// A token of `size` bytes whose payload is one long claim and whose
// signature is wrong.
std::string Forged(size_t size) {
  std::string token = Token().substr(0, Token().find('.') + 1);
  token += std::string(size - token.size() - 44, 'A');
  return token + "." + std::string(43, 'B');
}

void BM_ValidateForged4K(benchmark::State& state) {
  const std::string token = Forged(tidewell::auth::kMaxTokenBytes);
  for (auto _ : state) benchmark::DoNotOptimize(Manager().Validate(token));
}

void BM_ValidateForged64K(benchmark::State& state) {
  const std::string token = Forged(64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(Manager().Validate(token));
}

void BM_Generate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Manager().Generate(42, "administrator", "admin"));
}

BENCHMARK(BM_BaselineHmac)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Validate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateForged4K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateForged64K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Generate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return tidewell::bench::RunWithRatios(
      argc, argv,
      tidewell::bench::RatioReporter(
          [](const std::string& name) {
            return name.starts_with("BM_Validate") ? "BM_BaselineHmac" : "";
          },
          [](const std::string& name, double us, double baseline) {
            std::printf("%s: %.2f us per token (target <= 5 us), %.1fx the bare HMAC\n",
                        name.c_str() + 3, us, us / baseline);
          }));
}
