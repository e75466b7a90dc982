/*
 * Assembles the server's configuration in layers, each written over the one before in a single
 * Config. Load seeds it from the options, lets ParseYaml run the section decoders over the file,
 * then applies the environment and fills what is still empty. The decoders share one convention:
 * they write straight into the fields, null keeps the present value, and the first error ends
 * decoding. That error travels up through the Result values, so a half-filled Config is never
 * handed out. The order inside Load matters, because the checks and fallbacks after the
 * environment must see final values.
 */
#include "config/config.h"

#include <fcntl.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

#include "common/files.h"
#include "common/hex.h"
#include "common/path.h"
#include "common/system_error.h"
#include "common/unique_fd.h"
#include "config/webhook_url.h"

namespace tidewell::config {
namespace {

using os::SystemError;

// The file's whole text; an empty optional when the file does not exist.
Result<std::optional<std::string>> ReadOptionalFile(const std::string& path) {
  // Only "does not exist" becomes an empty optional. Other failures, such as missing permission,
  // stay errors, so that a config file which is there but unreadable cannot pass for an absent
  // one.
  auto text = os::ReadFile(path);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().is(os::kNotExist)) return std::optional<std::string>();
  return Fail(text.error());
}

Error DecodeError(const YAML::Node& node, std::string_view key, std::string_view problem) {
  const YAML::Mark mark = node.Mark();
  std::string msg;
  if (!mark.is_null()) {
    msg = "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) +
          ": ";
  }
  msg.append(key).append(": ").append(problem);
  return Error(std::move(msg));
}

// A text field: any scalar gives its text; null leaves the field alone.
Result<void> DecodeText(const YAML::Node& node, std::string_view key, std::string& out) {
  if (node.IsNull()) return {};
  if (!node.IsScalar()) return Fail(DecodeError(node, key, "expected a text value"));
  // The tag is not looked at, so an unquoted 12345 is stored as the text "12345". A quoted empty
  // string does overwrite the field, unlike null.
  out = node.Scalar();
  return {};
}

// The tag of a plain (untagged, unquoted) scalar, and the explicit integer
// tag "!!int" as the parser resolves it.
constexpr std::string_view kPlainTag = "?";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";

// An integer field: a plain (unquoted) decimal integer that fits an int, or
// one tagged "!!int"; null leaves the field alone.
Result<void> DecodeInt(const YAML::Node& node, std::string_view key, int& out) {
  if (node.IsNull()) return {};
  // yaml-cpp gives quoted scalars the tag "!", so 24 is accepted here while "24" in quotes falls
  // through to the error below.
  if (node.IsScalar() && (node.Tag() == kPlainTag || node.Tag() == kIntTag)) {
    std::string_view text = node.Scalar();
    // std::from_chars accepts a leading minus but no plus, so the plus has to go first: "+5" is
    // parsed as "5".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12h" parses as 12 but stops at the "h" and is refused. A
    // number too large for an int, such as 3000000000, comes back with an error in ec. The field
    // is written only after both tests.
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
      out = value;
      return {};
    }
  }
  std::string shown = node.IsScalar() ? "\"" + node.Scalar() + "\"" : "this value";
  return Fail(DecodeError(node, key, shown + " is not an integer"));
}

// A nested mapping: null or absent is fine, anything else but a mapping is not.
Result<bool> IsSection(const YAML::Node& node, std::string_view key) {
  // Gives the callers three outcomes: false skips the section and keeps its values (a bare "auth:"
  // line), true lets them decode it, and an error stops the load.
  if (!node.IsDefined() || node.IsNull()) return false;
  if (!node.IsMap()) return Fail(DecodeError(node, key, "expected a mapping"));
  return true;
}

Result<void> DecodeAuth(const YAML::Node& node, AuthConfig& auth) {
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    // A default Result counts as success, so a key that matches no branch passes the check at the
    // end of the loop and is ignored.
    Result<void> r;
    if (key == "jwt_secret") {
      r = DecodeText(entry.second, "auth.jwt_secret", auth.JWTSecret);
    } else if (key == "jwt_expiry_hours") {
      r = DecodeInt(entry.second, "auth.jwt_expiry_hours", auth.JWTExpiryH);
      // The field already holds the new number at this point, which does no harm because an error
      // makes Load return no Config. The limit is 10 * 366 * 24 = 87840 hours: 87840 passes, 87841
      // is refused.
      if (r && auth.JWTExpiryH > kMaxJWTExpiryH) {
        r = Fail(DecodeError(entry.second, "auth.jwt_expiry_hours",
                             std::to_string(auth.JWTExpiryH) + " is more than ten years (" +
                                 std::to_string(kMaxJWTExpiryH) + " hours)"));
      }
    }
    if (!r) return r;
  }
  return {};
}

Result<void> DecodeScheduler(const YAML::Node& node, SchedulerConfig& scheduler) {
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    Result<void> r;
    if (key == "retention_days") {
      // No range check follows, because zero and negative values have a meaning of their own for
      // retention.
      r = DecodeInt(entry.second, "scheduler.retention_days", scheduler.RetentionDays);
    } else if (key == "timezone") {
      r = DecodeText(entry.second, "scheduler.timezone", scheduler.Timezone);
    }
    if (!r) return r;
  }
  return {};
}

// A list of texts: a sequence of scalars; null leaves the field alone.
Result<void> DecodeTextList(const YAML::Node& node, std::string_view key,
                            std::vector<std::string>& out) {
  if (node.IsNull()) return {};
  if (!node.IsSequence()) return Fail(DecodeError(node, key, "expected a list of text values"));
  // Items are gathered aside and moved over at the end, so a bad item leaves the field untouched.
  // The list replaces the old one instead of adding to it: with the default {"failed"}, "on:
  // [success]" leaves just "success", and an empty list clears it.
  std::vector<std::string> values;
  for (const auto& item : node) {
    if (!item.IsScalar()) return Fail(DecodeError(item, key, "expected a list of text values"));
    values.push_back(item.Scalar());
  }
  out = std::move(values);
  return {};
}

// The comparison is exact, so "Failed" is refused. An empty list passes, and so do repeated
// statuses. The error points at the list as a whole, not at the offending item.
Result<void> CheckFinalStatuses(const YAML::Node& node, const std::vector<std::string>& statuses) {
  for (const std::string& status : statuses) {
    if (status != "failed" && status != "cancelled" && status != "success") {
      return Fail(DecodeError(node, "notify.on",
                              "\"" + status + "\" is not one of failed, cancelled, success"));
    }
  }
  return {};
}

Result<void> DecodeNotify(const YAML::Node& node, NotifyConfig& notify) {
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    Result<void> r;
    if (key == "on") {
      r = DecodeTextList(entry.second, "notify.on", notify.On);
      if (r) r = CheckFinalStatuses(entry.second, notify.On);
    } else if (key == "webhook_url") {
      r = DecodeText(entry.second, "notify.webhook_url", notify.WebhookURL);
    } else if (key == "webhook_ca_file") {
      r = DecodeText(entry.second, "notify.webhook_ca_file", notify.WebhookCAFile);
    } else if (key == "command") {
      r = DecodeTextList(entry.second, "notify.command", notify.Command);
      // An empty list is fine and means no command; a list whose first item is empty would have
      // arguments but no program. Empty strings after the first item are legitimate arguments.
      if (r && !notify.Command.empty() && notify.Command.front().empty()) {
        r = Fail(DecodeError(entry.second, "notify.command", "the program name is empty"));
      }
    } else if (key == "timeout_seconds") {
      r = DecodeInt(entry.second, "notify.timeout_seconds", notify.TimeoutSeconds);
      // After a null value this tests the value already in the field, and the default of 10
      // passes.
      if (r && notify.TimeoutSeconds <= 0) {
        r = Fail(DecodeError(entry.second, "notify.timeout_seconds", "must be at least 1"));
      }
    }
    if (!r) return r;
  }
  return {};
}

Result<void> DecodeHTTP(const YAML::Node& node, HTTPConfig& http) {
  for (const auto& entry : node) {
    if (entry.first.IsScalar() && entry.first.Scalar() == "allowed_hosts") {
      if (auto r = DecodeTextList(entry.second, "http.allowed_hosts", http.AllowedHosts); !r) {
        return r;
      }
    }
  }
  return {};
}

// A truth value: a plain true or false (yaml-cpp's spellings: yes/no, on/off
// too); null leaves the field alone.
Result<void> DecodeBool(const YAML::Node& node, std::string_view key, bool& out) {
  if (node.IsNull()) return {};
  // Only untagged, unquoted words get through, so "true" in quotes is an error. Words that
  // yaml-cpp does not know as a truth value make decode return false and end in the same error.
  if (node.IsScalar() && node.Tag() == kPlainTag) {
    bool value = false;
    if (YAML::convert<bool>::decode(node, value)) {
      out = value;
      return {};
    }
  }
  std::string shown = node.IsScalar() ? "\"" + node.Scalar() + "\"" : "this value";
  return Fail(DecodeError(node, key, shown + " is not true or false"));
}

Result<void> DecodeSafety(const YAML::Node& node, SafetyConfig& safety) {
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    const YAML::Node& value = entry.second;
    Result<void> r;
    if (key == "guard") {
      r = DecodeBool(value, "safety.guard", safety.Guard);
    } else if (key == "refuse_empty_source") {
      r = DecodeBool(value, "safety.refuse_empty_source", safety.RefuseEmptySource);
    } else if (key == "max_delete_percent") {
      // This test has to precede DecodeInt, which would refuse the word. An empty optional means
      // no limit and is distinct from 0, which is a limit of zero percent.
      if (value.IsScalar() && value.Scalar() == "off") {
        safety.MaxDeletePercent.reset();
        continue;
      }
      // Decoding goes through a local int because the field is optional. The 0 only stands in
      // while the field is empty.
      int percent = safety.MaxDeletePercent.value_or(0);
      r = DecodeInt(value, "safety.max_delete_percent", percent);
      if (r && (percent < 0 || percent > 100)) {
        r = Fail(DecodeError(value, "safety.max_delete_percent", "must be 0 to 100, or off"));
      }
      if (r && !value.IsNull()) safety.MaxDeletePercent = percent;
    } else if (key == "min_delete_files") {
      r = DecodeInt(value, "safety.min_delete_files", safety.MinDeleteFiles);
      if (r && safety.MinDeleteFiles < 0) {
        r = Fail(DecodeError(value, "safety.min_delete_files", "must be 0 or more"));
      }
    } else if (key == "source_marker") {
      r = DecodeText(value, "safety.source_marker", safety.SourceMarker);
      // The empty name is let through before IsMarkerName sees it, since it means that no marker
      // is wanted, while IsMarkerName refuses it.
      if (r && !safety.SourceMarker.empty() && !IsMarkerName(safety.SourceMarker)) {
        r = Fail(DecodeError(value, "safety.source_marker",
                             "\"" + safety.SourceMarker +
                                 "\" is not a plain file name (letters, digits, \".\", \"_\", "
                                 "\"-\"; not beginning with \"-\")"));
      }
    }
    if (!r) return r;
  }
  return {};
}

// Applies the keys the file sets; keys it leaves out keep their values, and
// keys with no meaning are ignored.
Result<void> DecodeFile(const YAML::Node& root, Config& cfg) {
  // An empty file, or one with nothing but comments, loads as a null node and changes nothing.
  if (root.IsNull()) return {};
  if (!root.IsMap()) return Fail(DecodeError(root, "config", "the top level is not a mapping"));
  for (const auto& entry : root) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    Result<void> r;
    if (key == "data_dir") {
      r = DecodeText(entry.second, "data_dir", cfg.DataDir);
    } else if (key == "addr") {
      r = DecodeText(entry.second, "addr", cfg.Addr);
    } else if (key == "auth") {
      auto section = IsSection(entry.second, "auth");
      if (!section) return Fail(section.error());
      if (*section) r = DecodeAuth(entry.second, cfg.Auth);
    } else if (key == "scheduler") {
      auto section = IsSection(entry.second, "scheduler");
      if (!section) return Fail(section.error());
      if (*section) r = DecodeScheduler(entry.second, cfg.Scheduler);
    } else if (key == "notify") {
      auto section = IsSection(entry.second, "notify");
      if (!section) return Fail(section.error());
      if (*section) r = DecodeNotify(entry.second, cfg.Notify);
    } else if (key == "http") {
      auto section = IsSection(entry.second, "http");
      if (!section) return Fail(section.error());
      if (*section) r = DecodeHTTP(entry.second, cfg.HTTP);
    } else if (key == "safety") {
      auto section = IsSection(entry.second, "safety");
      if (!section) return Fail(section.error());
      if (*section) r = DecodeSafety(entry.second, cfg.Safety);
    }
    if (!r) return r;
  }
  return {};
}

// yaml-cpp reports malformed text and odd nodes by throwing; the decoding
// stays behind this one boundary.
Result<void> ParseYaml(const std::string& text, Config& cfg) {
  try {
    return DecodeFile(YAML::Load(text), cfg);
  } catch (const YAML::Exception& e) {
    // Built from e.msg and not from what(), whose text already has a position in yaml-cpp's own
    // wording. This handler must stay ahead of the std::exception one, which would otherwise catch
    // YAML::Exception too.
    std::string msg;
    if (!e.mark.is_null()) {
      msg = "line " + std::to_string(e.mark.line + 1) + ", column " +
            std::to_string(e.mark.column + 1) + ": ";
    }
    return Fail(msg + e.msg);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

void ApplyEnv(const char* name, std::string& field) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): start-up only
  // An empty variable counts as not set, so the environment can replace a value from the file but
  // cannot clear it.
  if (value != nullptr && *value != '\0') field = value;
}

// TIDEWELL_ADMIN_PASSWORD_FILE names a file holding the administrator's
// password, so a service can hand it over without putting it into its
// environment or on a command line. The file is read only when
// TIDEWELL_ADMIN_PASSWORD is not set, which wins. One trailing line ending
// is dropped; a file that cannot be read or holds nothing else is an error,
// because going on would start a server nobody can sign in to.
Result<void> ApplyAdminPasswordFile(std::string& pass) {
  const char* path = std::getenv(  // NOLINT(concurrency-mt-unsafe): start-up only
      "TIDEWELL_ADMIN_PASSWORD_FILE");
  if (!pass.empty() || path == nullptr || *path == '\0') return {};
  constexpr std::string_view kContext = "reading admin password file";
  auto text = os::ReadFile(path);
  if (!text) return Fail(Error::wrap(kContext, text.error()));
  std::string value = std::move(*text);
  // The line feed must go before the carriage return, or "pw\r\n" would keep its "\r". Just one
  // ending is removed: "pw\n\n" becomes "pw\n". Blanks stay part of the password.
  if (value.ends_with('\n')) value.pop_back();
  if (value.ends_with('\r')) value.pop_back();
  if (value.empty()) return Fail(Error::wrap(kContext, Error(std::string(path) + " is empty")));
  pass = std::move(value);
  return {};
}

// 32 bytes from the system's random device as 64 lower-case hex digits.
Result<std::string> GenerateSecret() {
  os::UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(SystemError("open", "/dev/urandom", errno));
  std::array<unsigned char, 32> bytes{};
  size_t got = 0;
  // One read may deliver fewer bytes than asked for, so the loop continues at offset got: after 20
  // bytes it asks for the other 12. An interrupted read is repeated. A read of 0 bytes must be an
  // error, or the loop would never end.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("read", "/dev/urandom", errno));
    if (n == 0) return Fail("read /dev/urandom: short read");
    got += static_cast<size_t>(n);
  }
  return hex::Encode(bytes.data(), bytes.size());
}

}  // namespace

bool IsMarkerName(std::string_view name) {
  // Because "/" is not among the accepted characters and "." and ".." are refused here, a valid
  // name cannot lead out of the folder it is looked up in. ".keep" passes; "-x", "a b" and "a/b"
  // do not.
  if (name.empty() || name.size() > 255 || name == "." || name == ".." || name.front() == '-') {
    return false;
  }
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

std::string Config::DBPath() const { return DataDir + "/app.db"; }
std::string Config::LogsDir() const { return DataDir + "/logs"; }

std::string JobLogPath(const std::string& logsDir, int64_t jobId) {
  return logsDir + "/" + std::to_string(jobId) + ".log";
}
std::string Config::SSHDir() const { return DataDir + "/ssh"; }

Result<void> Config::EnsureDirs() const {
  // DataDir comes first so that, when it cannot be made, the error names it and not a folder below
  // it.
  for (const std::string& dir : {DataDir, SSHDir(), LogsDir()}) {
    if (auto r = os::MakeDirs(dir, 0700); !r)
      return Fail(Error::wrap("creating dir " + dir, r.error()));
  }
  return {};
}

Result<Config> Load(std::string_view configPath, std::string_view dataDirOpt,
                    std::string_view addrOpt) {
  Config cfg;
  cfg.DataDir = dataDirOpt;
  cfg.Addr = addrOpt;

  if (!configPath.empty()) {
    std::string path(configPath);
    auto text = ReadOptionalFile(path);
    if (!text) return Fail(Error::wrap("reading config", text.error()));
    // Two layers are unwrapped here: the Result says that reading went well, the optional whether
    // there was a file. Without one, the values set so far stand.
    if (*text) {
      if (auto r = ParseYaml(**text, cfg); !r)
        return Fail(Error::wrap("parsing config", r.error()));
    }
  }

  ApplyEnv("TIDEWELL_JWT_SECRET", cfg.Auth.JWTSecret);
  ApplyEnv("TIDEWELL_ADMIN_USER", cfg.Auth.AdminUser);
  ApplyEnv("TIDEWELL_ADMIN_PASSWORD", cfg.Auth.AdminPass);
  ApplyEnv("TIDEWELL_DATA_DIR", cfg.DataDir);
  ApplyEnv("TIDEWELL_ADDR", cfg.Addr);
  ApplyEnv("TIDEWELL_SCHEDULER_TZ", cfg.Scheduler.Timezone);
  // Has to follow the TIDEWELL_ADMIN_PASSWORD line, since it decides by whether AdminPass is still
  // empty.
  if (auto r = ApplyAdminPasswordFile(cfg.Auth.AdminPass); !r) return Fail(r.error());
  ApplyEnv("TIDEWELL_NOTIFY_WEBHOOK_URL", cfg.Notify.WebhookURL);
  // Checked after the environment had its say, so a bad URL from either
  // source stops the start-up.
  if (!cfg.Notify.WebhookURL.empty()) {
    // The parsed parts are dropped; only success matters here, and the Config keeps the URL as
    // text.
    if (auto url = ParseWebhookUrl(cfg.Notify.WebhookURL); !url) {
      return Fail(Error::wrap("parsing config", Error::wrap("notify.webhook_url", url.error())));
    }
  }

  // Comes after the file and the environment, so a random key is made only when neither supplied
  // one.
  if (cfg.Auth.JWTSecret.empty()) {
    auto secret = GenerateSecret();
    if (!secret) {
      return Fail(Error::wrap("no JWT signing secret is configured and none could be generated",
                              secret.error()));
    }
    cfg.Auth.JWTSecret = std::move(*secret);
  }

  // The default is applied here and not in the struct, because an option that was not given has
  // already overwritten Addr with an empty string.
  if (cfg.Addr.empty()) cfg.Addr = ":8080";

  // Resolved once the last source of DataDir has been applied. DBPath, LogsDir and SSHDir are
  // built from it, so they become absolute with it.
  auto dataDir = os::AbsPath(cfg.DataDir);
  if (!dataDir) return Fail(dataDir.error());
  cfg.DataDir = std::move(*dataDir);
  return cfg;
}

std::string NormalizeAddr(std::string_view addr) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = addr.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return ":";
  size_t end = addr.find_last_not_of(kSpace);
  // For " 8080 ", begin is 1 and end is 4, which cuts out the four characters "8080"; the missing
  // colon then makes it ":8080". Text of nothing but white space has already returned ":".
  std::string out(addr.substr(begin, end - begin + 1));
  if (out.find(':') == std::string::npos) out.insert(out.begin(), ':');
  return out;
}

}  // namespace tidewell::config
