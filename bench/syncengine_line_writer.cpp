// Stand-in for rsync in the output benchmark: writes TW_BENCH_LINES lines
// (default 1000000) of transfer-progress text to standard output as fast as
// it can, ignoring its arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const char* env = std::getenv("TW_BENCH_LINES");
  const long lines = env != nullptr ? std::strtol(env, nullptr, 10) : 1000000;
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  for (long i = 0; i < lines; ++i) {
    std::printf(
        "photos/2026/07/IMG_%07ld.jpg      4,194,304 100%%   12.34MB/s    0:00:00 (xfr#%ld)\n", i,
        i);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
