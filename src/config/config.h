// The configuration record and how it is assembled.
//
// Load builds a Config once at start-up from, in rising precedence, the
// built-in values, the command-line options, an optional YAML file and the
// TIDEWELL_ environment variables. After loading it is read-only and shared
// by reference; nothing guards it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tidewell::config {

// The longest token lifetime Load accepts: ten years.
inline constexpr int kMaxJWTExpiryH = 10 * 366 * 24;

struct AuthConfig {
  // Key for signing and checking login tokens; generated at each start when
  // none is configured, so tokens then do not survive a restart.
  std::string JWTSecret;
  int JWTExpiryH = 24;  // at most kMaxJWTExpiryH
  // Set only from the environment; the file cannot set them.
  std::string AdminUser, AdminPass;
};

struct SchedulerConfig {
  // Job history older than this is purged; zero or less turns purging off.
  int RetentionDays = 30;
  // Accepted from the file and the environment; cron schedules do not use it.
  std::string Timezone = "UTC";
};

struct HTTPConfig {
  // Host names (without port) the server answers to; empty answers any.
  // Guards a server on a LAN against DNS rebinding.
  std::vector<std::string> AllowedHosts;
};

struct Config {
  // Absolute and cleaned once Load has finished.
  std::string DataDir;
  // host:port as configured; see NormalizeAddr.
  std::string Addr;
  AuthConfig Auth;
  SchedulerConfig Scheduler;
  HTTPConfig HTTP;

  std::string DBPath() const;   // DataDir/app.db
  std::string LogsDir() const;  // DataDir/logs
  std::string SSHDir() const;   // DataDir/ssh

  // Creates DataDir, then SSHDir, then LogsDir (mode 0700, with missing
  // parents). Stops at the first failure: "creating dir <path>: <cause>".
  Result<void> EnsureDirs() const;
};

// Loads the configuration. `configPath`, `dataDirOpt` and `addrOpt` are the
// values of the command-line options, empty when not given. A missing file is
// fine; an unreadable one gives "reading config: ...", bad YAML or a value of
// the wrong type "parsing config: ...". Writes no log.
Result<Config> Load(std::string_view configPath, std::string_view dataDirOpt,
                    std::string_view addrOpt);

// The address to listen on: `addr` without surrounding white space, with a
// ':' put in front when it holds none ("8080" gives ":8080").
std::string NormalizeAddr(std::string_view addr);

}  // namespace tidewell::config
