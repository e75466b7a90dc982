/*
 * Turns machine requests into reads and writes of stored models::Machine records. Create and
 * Update decode the JSON body and run the same checks in the same order before they touch the
 * database; CopyRequest then moves the checked values into the record, so it relies on those
 * checks having passed. Get, Update and TestWoL fetch the row through GetMachine and stop when the
 * failed lookup has already been answered. Records go back to the client through machineToResp.
 * Repositories are made for each call, so the handler itself holds just the database pointer and
 * the wake-up sender.
 */
#include "api/handlers_machines.h"

#include <optional>
#include <string>
#include <utility>

#include "api/bound_route.h"
#include "api/request_decode.h"
#include "api/response.h"
#include "api/row_lookup.h"
#include "api/validation.h"
#include "common/time.h"
#include "models/command_fields.h"

namespace tidewell::api {

namespace {

// Used by both CheckCommandFields and CopyRequest: the user that is checked must be the one that
// gets stored.
constexpr std::string_view kDefaultSSHUser = "root";
// Create falls back on this and the interval below; Update keeps the stored values instead.
constexpr int kDefaultWakeTimeoutSeconds = 180;
constexpr int kDefaultWakeCheckIntervalSeconds = 5;
// Send transmits the magic packet this many times.
constexpr int kWakePacketsSent = 3;

// The address is checked only when it is going to be used for waking.
bool MACAddressAcceptable(const MachineRequest& r) {
  // Waking enabled without an address passes, and so does a malformed address while waking is
  // disabled. TestWoL therefore has to look at both again.
  return !r.wolEnabled || !r.macAddress || IsValidMACAddress(*r.macAddress);
}

// The checks that Create and Update share, in their order; the message of
// the first that fails, or nullopt.
std::optional<std::string_view> CheckRequired(const MachineRequest& r) {
  if (r.name.empty() || r.host.empty()) return "name and host are required";
  // Ports 1 and 65535 pass, 0 and 65536 do not. This range also makes the narrowing cast in
  // CopyRequest lossless.
  if (r.port < 1 || r.port > 65535) return "invalid port";
  return std::nullopt;
}

// The user (after its default) and host as they will reach ssh's command
// line; the message of the check that fails, or nullopt.
std::optional<std::string> CheckCommandFields(const MachineRequest& r) {
  // A view into the request or the constant, so it must not outlive `r`. The user is checked
  // before the host: with both bad, the client reads the message about the user.
  const std::string_view user = r.sshUser.empty() ? kDefaultSSHUser : r.sshUser;
  if (auto ok = models::CheckSSHUser(user); !ok) return ok.error().message();
  if (auto ok = models::CheckHost(r.host); !ok) return ok.error().message();
  return std::nullopt;
}

// Writes the members Create and Update both take from the request as given.
void CopyRequest(MachineRequest&& r, models::Machine& m) {
  // The strings leave the request here, so callers read nothing from it after this call. The wake
  // timings are left out because Create and Update treat a missing value differently.
  m.Name = std::move(r.name);
  m.Host = std::move(r.host);
  m.Port = static_cast<int>(r.port);
  // An empty user is stored as the default by name, so the record holds the user that
  // CheckCommandFields saw.
  m.SSHUser = r.sshUser.empty() ? std::string(kDefaultSSHUser) : std::move(r.sshUser);
  m.SSHKeyID = r.sshKeyId;
  m.MACAddress = std::move(r.macAddress);
  m.WoLEnabled = r.wolEnabled;
  m.BroadcastAddr = std::move(r.broadcastAddr);
}

// Get and TestWoL hand this to LoadByPathID as the loader; Update calls it directly, once the body
// has passed its checks.
Result<models::Machine> GetMachine(db::DB& db, int64_t id) {
  return models::MachineRepository(db).GetByID(id);
}

}  // namespace

Result<MachineRequest> DecodeMachineRequest(std::string_view body) {
  auto obj = JsonObjectReader::Parse(body);
  if (!obj) return Fail(obj.error());
  MachineRequest r;
  r.name = obj->String("name");
  r.host = obj->String("host");
  r.port = obj->Int64("port");
  r.sshUser = obj->String("ssh_user");
  r.sshKeyId = obj->OptInt64("ssh_key_id");
  r.macAddress = obj->OptString("mac_address");
  r.wolEnabled = obj->Bool("wol_enabled");
  r.broadcastAddr = obj->OptString("broadcast_addr");
  r.wakeTimeoutSeconds = obj->Int("wake_timeout_seconds");
  r.wakeCheckIntervalSeconds = obj->Int("wake_check_interval_seconds");
  // Asked once after all the reads, so a partly filled request is never returned. Callers answer
  // this and a parse failure with the same 400, so the text does not reach the client.
  if (!obj->ok()) return Fail("a member has the wrong type");
  return r;
}

Json machineToResp(const models::Machine& m) {
  // A copy, because the last-seen suffix belongs to the answer alone: a stored "unknown" goes out
  // as "unknown (last seen <time>)" while the record keeps "unknown".
  std::string status = m.Status;
  if (m.LastSeenAt) status += " (last seen " + FormatRfc3339(*m.LastSeenAt) + ")";
  Json out = Json::object();
  out["id"] = m.ID;
  out["name"] = m.Name;
  out["host"] = m.Host;
  out["port"] = m.Port;
  out["ssh_user"] = m.SSHUser;
  // Absent optionals go out as null, so the member is present in each answer.
  out["ssh_key_id"] = JsonOrNull(m.SSHKeyID);
  out["mac_address"] = JsonOrNull(m.MACAddress);
  out["wol_enabled"] = m.WoLEnabled;
  out["broadcast_addr"] = JsonOrNull(m.BroadcastAddr);
  out["wake_timeout_seconds"] = m.WakeTimeoutSeconds;
  out["wake_check_interval_seconds"] = m.WakeCheckIntervalSeconds;
  out["fingerprint_confirmed"] = m.FingerprintConfirmed;
  out["status"] = std::move(status);
  return out;
}

void MachineHandler::List(http::Request& /*req*/, http::Response& res) const {
  auto machines = models::MachineRepository(*db_).GetAll();
  if (!machines) return writeError(res, 500, "failed to fetch machines");
  // Made as an array up front, so that having no machines answers [] and not null.
  Json out = Json::array();
  for (const auto& m : *machines) out.push_back(machineToResp(m));
  writeJSON(res, out);
}

void MachineHandler::Create(http::Request& req, http::Response& res) const {
  auto r = DecodeMachineRequest(req.body);
  if (!r) return writeError(res, 400, "invalid request body");
  if (auto bad = CheckRequired(*r)) return writeError(res, 400, *bad);
  if (!MACAddressAcceptable(*r)) {
    return writeError(res, 400, "invalid mac_address format (expected AA:BB:CC:DD:EE:FF)");
  }
  if (auto bad = CheckCommandFields(*r)) return writeError(res, 400, *bad);

  models::Machine m;
  // Zero and negative values count as not given: 0 or -5 becomes 180, while 30 stays 30. The
  // interval below follows the same rule with 5.
  m.WakeTimeoutSeconds =
      r->wakeTimeoutSeconds > 0 ? r->wakeTimeoutSeconds : kDefaultWakeTimeoutSeconds;
  m.WakeCheckIntervalSeconds = r->wakeCheckIntervalSeconds > 0 ? r->wakeCheckIntervalSeconds
                                                               : kDefaultWakeCheckIntervalSeconds;
  CopyRequest(std::move(*r), m);
  // The request cannot set the fingerprint flag or the status: DecodeMachineRequest does not read
  // them, and a new machine starts unconfirmed and unknown.
  m.FingerprintConfirmed = false;
  m.Status = "unknown";

  auto id = models::MachineRepository(*db_).Create(m);
  if (!id) return writeError(res, 500, "failed to create machine");
  // The answer is built from this record without reading the row back, so the new id must be
  // filled in first.
  m.ID = *id;
  res.headers().Set("Location", "/api/machines/" + std::to_string(m.ID));
  writeJSON(res, machineToResp(m), 201);
}

void MachineHandler::Get(http::Request& req, http::Response& res) const {
  auto m = LoadByPathID(req, res, "machine", [this](int64_t id) { return GetMachine(*db_, id); });
  // LoadByPathID has already written the error answer; writing another here would corrupt it.
  if (!m) return;
  writeJSON(res, machineToResp(*m));
}

// The body is checked before the row is looked up, so a bad body sent for an id that does not
// exist gets the 400.
void MachineHandler::Update(http::Request& req, http::Response& res) const {
  auto id = PathID(req, res);
  if (!id) return;
  auto r = DecodeMachineRequest(req.body);
  if (!r) return writeError(res, 400, "invalid request body");
  if (auto bad = CheckRequired(*r)) return writeError(res, 400, *bad);
  if (!MACAddressAcceptable(*r)) return writeError(res, 400, "invalid mac_address format");
  if (auto bad = CheckCommandFields(*r)) return writeError(res, 400, *bad);

  auto m = FoundOrAnswered(GetMachine(*db_, *id), res, "machine");
  if (!m) return;
  // Every member the request describes is replaced; a missing optional one
  // clears the stored value. Status, last-seen time and the fingerprint flag
  // are kept.
  if (r->wakeTimeoutSeconds > 0) m->WakeTimeoutSeconds = r->wakeTimeoutSeconds;
  // Zero or less keeps the stored value, with no default as in Create: a stored 20 stays 20 when
  // the request says 0. The timeout works alike.
  if (r->wakeCheckIntervalSeconds > 0) m->WakeCheckIntervalSeconds = r->wakeCheckIntervalSeconds;
  // An empty ssh_user does not keep the stored user; it resets it to the default.
  CopyRequest(std::move(*r), *m);

  if (!models::MachineRepository(*db_).Update(*m))
    return writeError(res, 500, "failed to update machine");
  writeJSON(res, machineToResp(*m));
}

void MachineHandler::Delete(http::Request& req, http::Response& res) const {
  auto id = PathID(req, res);
  if (!id) return;
  // The database's foreign key decides whether the machine is still used. A separate query
  // beforehand could be outdated by the time the row is deleted.
  if (auto deleted = models::MachineRepository(*db_).Delete(*id); !deleted) {
    // Sync pairs are the only rows that name a machine.
    if (deleted.error().is(db::kForeignKeyViolation)) {
      return writeError(res, 409, "machine is used by sync pairs");
    }
    return writeError(res, 500, "failed to delete machine");
  }
  res.WriteHeader(204);
}

void MachineHandler::TestWoL(http::Request& req, http::Response& res) const {
  auto m = LoadByPathID(req, res, "machine", [this](int64_t id) { return GetMachine(*db_, id); });
  if (!m) return;
  // A stored machine may have waking enabled without an address, since the checks on saving allow
  // that.
  if (!m->WoLEnabled || !m->MACAddress) {
    return writeError(res, 400, "WoL is not enabled for this machine or MAC address is missing");
  }
  auto mac = wol::ParseMAC(*m->MACAddress);
  if (!mac) return writeError(res, 400, "invalid MAC address");
  // An absent broadcast address is passed as empty text and left to the sender. Its own message
  // goes to the client, with a 400.
  if (auto sent = send_(m->BroadcastAddr.value_or(""), *mac); !sent) {
    return writeError(res, 400, sent.error().message());
  }
  Json out = Json::object();
  out["ok"] = true;
  // A fixed number, not counted from the call, so it must change together with the sender's repeat
  // count.
  out["sent"] = kWakePacketsSent;
  writeJSON(res, out);
}

void MachineHandler::Register(http::Router& group) const {
  // Each route holds this pointer and so keeps the handler alive. shared_from_this throws
  // std::bad_weak_ptr when no shared_ptr owns the handler.
  auto self = shared_from_this();
  group.Get("/", Bound(self, &MachineHandler::List));
  group.Post("/", Bound(self, &MachineHandler::Create));
  group.Get("/{id}", Bound(self, &MachineHandler::Get));
  group.Put("/{id}", Bound(self, &MachineHandler::Update));
  group.Delete("/{id}", Bound(self, &MachineHandler::Delete));
  group.Post("/{id}/test-wol", Bound(self, &MachineHandler::TestWoL));
}

}  // namespace tidewell::api
