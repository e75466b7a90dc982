// Stand-in for rsync in the stream benchmark: TW_BENCH_BURSTS bursts
// (default 20) of 50 progress lines, each line one write a little after the
// last so that it is read as an output entry of its own, with a pause between
// bursts. Ignores its arguments.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main() {
  const char* env = std::getenv("TW_BENCH_BURSTS");
  const long bursts = env != nullptr ? std::strtol(env, nullptr, 10) : 20;
  for (long b = 0; b < bursts; ++b) {
    for (int i = 0; i < 50; ++i) {
      char line[160];
      int n = std::snprintf(line, sizeof line,
                            "photos/2026/07/IMG_%04ld_%02d.jpg      4,194,304 100%%   12.34MB/s    "
                            "0:00:00 (xfr#%ld)\n",
                            b, i, b * 50 + i);
      if (::write(STDOUT_FILENO, line, static_cast<size_t>(n)) != n) return 1;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}
