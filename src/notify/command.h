// Running the notification command for one job.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tidewell::notify {

// The command's environment: the variables of this process that programs
// commonly need (PATH, HOME, USER, LOGNAME, LANG, LC_ALL, LC_CTYPE, TZ,
// TMPDIR) and `extra`. Nothing else is passed on, so the server's secrets
// (TIDEWELL_JWT_SECRET, TIDEWELL_ADMIN_PASSWORD, ...) never reach it.
std::vector<std::string> CommandEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra);

// Runs `argv` (argv[0] found through PATH, no shell) with `env` as its
// whole environment and `input` on its standard input, reading and dropping
// what it prints apart from the end of its standard error. Succeeds when it
// exits with status 0. The command, with everything it started, is killed
// when `timeout` has passed or `stop` fires. Errors: "starting ...",
// "killed after its time-out of <n> s", "killed at shutdown",
// "exited with status <n>[: <end of stderr>]", "ended by a signal".
Result<void> RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        std::string_view input, std::chrono::milliseconds timeout,
                        const std::stop_token& stop);

}  // namespace tidewell::notify
