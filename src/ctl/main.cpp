// tidewellctl: schedules, passwords, backups and status of a Tidewell
// server's data directory, from the command line.
#include "ctl/main.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  return tidewell::ctl::Main(words);
}
