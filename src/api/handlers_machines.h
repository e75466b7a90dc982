// The machine endpoints under /api/machines: list, create, read, change,
// delete, and a test wake-up packet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "db/db.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "models/machine.h"
#include "wol/wol.h"

namespace tidewell::api {

// The body of POST /api/machines and PUT /api/machines/{id}.
struct MachineRequest {
  std::string name;
  std::string host;
  int64_t port = 0;  // checked against 1..65535, so wider than the record's field
  std::string sshUser;
  std::optional<int64_t> sshKeyId;
  std::optional<std::string> macAddress;
  bool wolEnabled = false;
  std::optional<std::string> broadcastAddr;
  int wakeTimeoutSeconds = 0;
  int wakeCheckIntervalSeconds = 0;
};

// Reads a MachineRequest by the rules of request_decode.h.
Result<MachineRequest> DecodeMachineRequest(std::string_view body);

// The answer object: id, name, host, port, ssh_user, ssh_key_id,
// mac_address, wol_enabled, broadcast_addr, wake_timeout_seconds,
// wake_check_interval_seconds, fingerprint_confirmed, status. When the
// machine was seen, status reads "<status> (last seen <RFC 3339 time>)".
Json machineToResp(const models::Machine& m);

// Sends a wake-up packet (wol::Send, or another sender in tests).
using WakeSender = std::function<Result<void>(std::string_view broadcastAddr, const wol::MAC&)>;

// Made with std::make_shared: the registered routes share the handler.
class MachineHandler : public std::enable_shared_from_this<MachineHandler> {
 public:
  explicit MachineHandler(db::DB& db, WakeSender send = wol::Send)
      : db_(&db), send_(std::move(send)) {}

  void List(http::Request& req, http::Response& res) const;
  void Create(http::Request& req, http::Response& res) const;
  void Get(http::Request& req, http::Response& res) const;
  void Update(http::Request& req, http::Response& res) const;
  void Delete(http::Request& req, http::Response& res) const;
  void TestWoL(http::Request& req, http::Response& res) const;
  // Registers the routes on the group's mount point (patterns relative to
  // it: "/", "/{id}", "/{id}/test-wol"); the mount point carries the gate.
  void Register(http::Router& group) const;

 private:
  db::DB* db_;
  WakeSender send_;
};

}  // namespace tidewell::api
