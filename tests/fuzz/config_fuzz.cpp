// Configuration files: any YAML text loads or gives an error, and a loaded
// configuration has an absolute, clean data directory, a signing secret, an
// address, and notification settings that delivery can use.
#include <cstdlib>
#include <string>

#include "common/path.h"
#include "config/config.h"
#include "config/webhook_url.h"
#include "scratch.h"

using tidewell::fuzz::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Only the file may decide; the environment must not mask what it says.
  for (const char* name : {"TIDEWELL_JWT_SECRET", "TIDEWELL_ADMIN_USER", "TIDEWELL_ADMIN_PASSWORD",
                           "TIDEWELL_DATA_DIR", "TIDEWELL_ADDR", "TIDEWELL_SCHEDULER_TZ",
                           "TIDEWELL_ADMIN_PASSWORD_FILE", "TIDEWELL_NOTIFY_WEBHOOK_URL"}) {
    ::unsetenv(name);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = tidewell::fuzz::WriteScratchFile("config.yaml", text);
  auto cfg = tidewell::config::Load(path, "", "");
  if (!cfg) {
    Check(cfg.error().message().starts_with("parsing config: "));
    return 0;
  }
  Check(cfg->DataDir.starts_with("/"));
  Check(tidewell::os::CleanPath(cfg->DataDir) == cfg->DataDir);
  Check(!cfg->Auth.JWTSecret.empty() && !cfg->Addr.empty());
  const auto& notify = cfg->Notify;
  Check(notify.WebhookURL.empty() || tidewell::config::ParseWebhookUrl(notify.WebhookURL));
  for (const std::string& status : notify.On) {
    Check(status == "failed" || status == "cancelled" || status == "success");
  }
  Check(notify.Command.empty() || !notify.Command.front().empty());
  Check(notify.TimeoutSeconds > 0);
  return 0;
}
