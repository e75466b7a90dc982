// Cost of decoding a hostile 1 MiB request body (target: at most 50 ms).
// Baseline: a plain body of the same size, one object whose single member
// is a 1 MiB string; the ratios show what many keys cost beside it. Cases:
// 95,000 distinct keys in one object (refused at the member limit), and the
// largest body the limits accept: 1 MiB of objects of 1,000 keys each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "api/request_decode.h"
#include "ratio_reporter.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

std::string Keys(size_t first, size_t count) {
  std::string out = "{";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += "\"k" + std::to_string(first + i) + "\":0";
  }
  return out + "}";
}

const std::string& PlainBody() {
  static const std::string body = "{\"name\":\"" + std::string(kMiB - 12, 'n') + "\"}";
  return body;
}

const std::string& ManyKeysBody() {
  static const std::string body = Keys(0, 95000);
  return body;
}

const std::string& WidestAcceptedBody() {
  static const std::string body = [] {
    std::string out = "[";
    for (size_t i = 0; out.size() < kMiB - 20000; ++i) {
      if (i > 0) out += ',';
      out += Keys(i * 1000, tidewell::api::kMaxBodyMembers);
    }
    return out + "]";
  }();
  return body;
}

void Decode(benchmark::State& state, const std::string& body) {
  for (auto _ : state) benchmark::DoNotOptimize(tidewell::api::ParseBodyJson(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_BaselinePlainBody(benchmark::State& state) { Decode(state, PlainBody()); }
void BM_ManyKeys(benchmark::State& state) { Decode(state, ManyKeysBody()); }
void BM_WidestAccepted(benchmark::State& state) { Decode(state, WidestAcceptedBody()); }

BENCHMARK(BM_BaselinePlainBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidestAccepted)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tidewell::bench::RunWithRatios(
      argc, argv,
      tidewell::bench::RatioReporter(
          [](const std::string& name) {
            return name == "BM_BaselinePlainBody" ? "" : "BM_BaselinePlainBody";
          },
          [](const std::string& name, double ms, double baseline) {
            std::printf("%s: %.2f ms per 1 MiB body (target <= 50 ms), %.1fx the plain body\n",
                        name.c_str() + 3, ms, ms / baseline);
          }));
}
