// The configuration record and how it is assembled.
//
// Load builds a Config once at start-up from, in rising precedence, the
// built-in values, the command-line options, an optional YAML file and the
// TIDEWELL_ environment variables. After loading it is read-only and shared
// by reference; nothing guards it.
#pragma once

#include <cstdint>
#include <optional>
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
  // Set only from the environment (the password also through a file that
  // the environment names); the config file cannot set them.
  std::string AdminUser, AdminPass;
};

struct SchedulerConfig {
  // Job history older than this is purged; zero or less turns purging off.
  int RetentionDays = 30;
  // Accepted from the file and the environment; cron schedules do not use it.
  std::string Timezone = "UTC";
};

// Notifications of finished jobs: a webhook, a command, or both.
struct NotifyConfig {
  // The final statuses that notify: any of "failed", "cancelled", "success".
  std::vector<std::string> On = {"failed"};
  // http:// or https:// URL to POST to; empty: no webhook. May carry a
  // token, so it is never logged.
  std::string WebhookURL;
  // Extra CA bundle (PEM) trusted beside the system store for https.
  std::string WebhookCAFile;
  // Program and arguments run per notification, without a shell; empty:
  // no command.
  std::vector<std::string> Command;
  // Limit of one webhook attempt and of one command run.
  int TimeoutSeconds = 10;

  bool Enabled() const { return !WebhookURL.empty() || !Command.empty(); }
};

struct HTTPConfig {
  // Host names (without port) the server answers to; empty answers any.
  // Guards a server on a LAN against DNS rebinding.
  std::vector<std::string> AllowedHosts;
};

// The deletion guard: a preview of every run that can delete, and the rules
// that refuse it. A sync pair's own values (tidewellctl pair guard) override
// the last four.
struct SafetyConfig {
  // false: no preview and no guard for any pair.
  bool Guard = true;
  // Refuse when the source holds nothing but its root folder while the
  // destination holds entries.
  bool RefuseEmptySource = true;
  // Refuse when a run would delete more than this share of the destination's
  // entries (0..100; empty, "off" in the file: no limit) and at least
  // MinDeleteFiles of them.
  std::optional<int> MaxDeletePercent = 50;
  int MinDeleteFiles = 10;
  // A file that must be in the root of the source; empty: none.
  std::string SourceMarker;
};

// Whether `name` can be a marker file's name: a plain name of letters,
// digits, ".", "_" and "-", not "." or "..", not beginning with "-", at most
// 255 bytes.
bool IsMarkerName(std::string_view name);

struct Config {
  // Absolute and cleaned once Load has finished.
  std::string DataDir;
  // host:port as configured; see NormalizeAddr.
  std::string Addr;
  AuthConfig Auth;
  SchedulerConfig Scheduler;
  NotifyConfig Notify;
  HTTPConfig HTTP;
  SafetyConfig Safety;

  std::string DBPath() const;   // DataDir/app.db
  std::string LogsDir() const;  // DataDir/logs
  std::string SSHDir() const;   // DataDir/ssh

  // Creates DataDir, then SSHDir, then LogsDir (mode 0700, with missing
  // parents). Stops at the first failure: "creating dir <path>: <cause>".
  Result<void> EnsureDirs() const;
};

// The log file of job `jobId` in the logs folder `logsDir`: <logsDir>/<id>.log.
// Runs write it, the log download serves it and retention deletes it, always
// by this name, never by a path stored in the job's row.
std::string JobLogPath(const std::string& logsDir, int64_t jobId);

// Loads the configuration. `configPath`, `dataDirOpt` and `addrOpt` are the
// values of the command-line options, empty when not given. A missing file is
// fine; an unreadable one gives "reading config: ...", bad YAML or a value of
// the wrong type "parsing config: ...". When TIDEWELL_ADMIN_PASSWORD is unset
// or empty, TIDEWELL_ADMIN_PASSWORD_FILE names a file whose text (without one
// trailing line ending) is the administrator password; a missing, unreadable
// or empty file gives "reading admin password file: ...". Writes no log.
Result<Config> Load(std::string_view configPath, std::string_view dataDirOpt,
                    std::string_view addrOpt);

// The address to listen on: `addr` without surrounding white space, with a
// ':' put in front when it holds none ("8080" gives ":8080").
std::string NormalizeAddr(std::string_view addr);

}  // namespace tidewell::config
