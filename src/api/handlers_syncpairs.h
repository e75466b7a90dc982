// The sync pair endpoints under /api/sync-pairs: list, create, read,
// replace and delete. (Starting a run of a pair belongs to the job
// endpoints.)
#pragma once

#include <cstdint>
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
#include "models/syncpair.h"

namespace tidewell::api {

// The body of POST /api/sync-pairs and PUT /api/sync-pairs/{id}. An absent
// machine id means the server itself.
struct SyncPairRequest {
  std::string name;
  std::optional<int64_t> sourceMachineId;
  std::string sourcePath;
  std::optional<int64_t> destMachineId;
  std::string destPath;
  std::string direction;
  std::string rsyncFlags;
  std::string excludePatterns;
  bool enabled = false;
};

// Reads a SyncPairRequest by the rules of request_decode.h.
Result<SyncPairRequest> DecodeSyncPairRequest(std::string_view body);

// The answer object: id, name, source_machine_id, source_path,
// dest_machine_id, dest_path, direction, rsync_flags, exclude_patterns,
// enabled. It carries no creation time.
Json syncPairToResp(const models::SyncPair& p);

// Made with std::make_shared: the registered routes share the handler.
class SyncPairHandler : public std::enable_shared_from_this<SyncPairHandler> {
 public:
  explicit SyncPairHandler(db::DB& db) : db_(&db) {}

  void List(http::Request& req, http::Response& res) const;
  void Create(http::Request& req, http::Response& res) const;
  void Get(http::Request& req, http::Response& res) const;
  void Update(http::Request& req, http::Response& res) const;
  void Delete(http::Request& req, http::Response& res) const;

  // Registers the routes on the group's mount point (patterns relative to
  // it: "/" and "/{id}"); the mount point carries the gate.
  void Register(http::Router& group) const;

 private:
  db::DB* db_;
};

}  // namespace tidewell::api
