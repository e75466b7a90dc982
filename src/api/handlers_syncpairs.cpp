/*
 * Turns HTTP requests on sync pairs into repository calls and JSON answers. A write decodes the
 * body into a SyncPairRequest, checks it, moves it into a models::SyncPair, stores that and
 * answers with it. A failed step writes its error answer and returns, so nothing is stored until
 * the checks have passed. The handler holds just the database pointer and makes a repository per
 * call, so requests share no other state here.
 */
#include "api/handlers_syncpairs.h"

#include <optional>
#include <string>
#include <utility>

#include "api/bound_route.h"
#include "api/request_decode.h"
#include "api/response.h"
#include "api/row_lookup.h"
#include "api/validation.h"
#include "models/command_fields.h"

namespace tidewell::api {

namespace {

// Filled in by Create alone; Update takes the request as it stands.
constexpr std::string_view kDefaultDirection = "push";
constexpr std::string_view kDefaultRsyncFlags = "-aP";

// The decoder gives "" for a missing or null member, so absent, null and empty are all refused
// here. A string of blanks is not empty and passes.
bool RequiredMissing(const SyncPairRequest& r) {
  return r.name.empty() || r.sourcePath.empty() || r.destPath.empty();
}

Result<models::SyncPair> GetPair(db::DB& db, int64_t id) {
  return models::SyncPairRepository(db).GetByID(id);
}

// The flags and paths as they will reach rsync's command line; the message
// of the check that fails, or nullopt.
std::optional<std::string> CheckCommandFields(const SyncPairRequest& r) {
  if (auto ok = models::CheckRsyncFlags(r.rsyncFlags); !ok) return ok.error().message();
  // The third argument is true when no machine id is given, that is, when the path lies on the
  // server itself.
  if (auto ok = models::CheckPath("source_path", r.sourcePath, !r.sourceMachineId); !ok) {
    return ok.error().message();
  }
  if (auto ok = models::CheckPath("dest_path", r.destPath, !r.destMachineId); !ok) {
    return ok.error().message();
  }
  return std::nullopt;
}

// Leaves p.ID alone, so Update keeps the id of the row it loaded. The strings are moved out of the
// request, so every check on it must come first.
void CopyRequest(SyncPairRequest&& r, models::SyncPair& p) {
  p.Name = std::move(r.name);
  p.SourceMachineID = r.sourceMachineId;
  p.SourcePath = std::move(r.sourcePath);
  p.DestMachineID = r.destMachineId;
  p.DestPath = std::move(r.destPath);
  p.Direction = std::move(r.direction);
  p.RsyncFlags = std::move(r.rsyncFlags);
  p.ExcludePatterns = std::move(r.excludePatterns);
  p.Enabled = r.enabled;
}

}  // namespace

Result<SyncPairRequest> DecodeSyncPairRequest(std::string_view body) {
  auto obj = JsonObjectReader::Parse(body);
  if (!obj) return Fail(obj.error());
  SyncPairRequest r;
  r.name = obj->String("name");
  r.sourceMachineId = obj->OptInt64("source_machine_id");
  r.sourcePath = obj->String("source_path");
  r.destMachineId = obj->OptInt64("dest_machine_id");
  r.destPath = obj->String("dest_path");
  r.direction = obj->String("direction");
  r.rsyncFlags = obj->String("rsync_flags");
  r.excludePatterns = obj->String("exclude_patterns");
  r.enabled = obj->Bool("enabled");
  // Asked once, after the last read, because a wrong type only marks the reader: "enabled": "yes"
  // reads as false above and fails the whole body here.
  if (!obj->ok()) return Fail("a member has the wrong type");
  return r;
}

Json syncPairToResp(const models::SyncPair& p) {
  Json out = Json::object();
  out["id"] = p.ID;
  out["name"] = p.Name;
  out["source_machine_id"] = JsonOrNull(p.SourceMachineID);
  out["source_path"] = p.SourcePath;
  out["dest_machine_id"] = JsonOrNull(p.DestMachineID);
  out["dest_path"] = p.DestPath;
  out["direction"] = p.Direction;
  out["rsync_flags"] = p.RsyncFlags;
  out["exclude_patterns"] = p.ExcludePatterns;
  out["enabled"] = p.Enabled;
  return out;
}

void SyncPairHandler::List(http::Request& /*req*/, http::Response& res) const {
  auto pairs = models::SyncPairRepository(*db_).GetAll();
  if (!pairs) return writeError(res, 500, "failed to fetch sync pairs");
  // Starts as an array so that an empty table answers [] and not null.
  Json out = Json::array();
  for (const auto& p : *pairs) out.push_back(syncPairToResp(p));
  writeJSON(res, out);
}

void SyncPairHandler::Create(http::Request& req, http::Response& res) const {
  auto r = DecodeSyncPairRequest(req.body);
  if (!r) return writeError(res, 400, "invalid request body");
  if (RequiredMissing(*r)) {
    return writeError(res, 400, "name, source_path and dest_path are required");
  }
  // The defaults go in before the checks, so a request without a direction passes as "push", while
  // "sideways" is still refused.
  if (r->direction.empty()) r->direction = kDefaultDirection;
  if (!IsValidDirection(r->direction)) {
    return writeError(res, 400, "direction must be push, pull, or mirror");
  }
  if (r->rsyncFlags.empty()) r->rsyncFlags = kDefaultRsyncFlags;
  if (auto bad = CheckCommandFields(*r)) return writeError(res, 400, *bad);
  // Every pair starts enabled, whatever the request says.
  r->enabled = true;

  models::SyncPair p;
  CopyRequest(std::move(*r), p);
  auto id = models::SyncPairRepository(*db_).Create(p);
  if (!id) return writeError(res, 500, "failed to create sync pair");
  // The row's id is known only after the insert, and both the Location header and the answer need
  // it.
  p.ID = *id;
  // Set before writeJSON, which writes the status; a header set after that would come too late.
  res.headers().Set("Location", "/api/sync-pairs/" + std::to_string(p.ID));
  writeJSON(res, syncPairToResp(p), 201);
}

void SyncPairHandler::Get(http::Request& req, http::Response& res) const {
  // An empty result means that LoadByPathID has already written the answer, so there is nothing
  // left to do but return.
  auto p = LoadByPathID(req, res, "sync pair", [this](int64_t id) { return GetPair(*db_, id); });
  if (!p) return;
  writeJSON(res, syncPairToResp(*p));
}

void SyncPairHandler::Update(http::Request& req, http::Response& res) const {
  auto id = PathID(req, res);
  if (!id) return;
  auto r = DecodeSyncPairRequest(req.body);
  if (!r) return writeError(res, 400, "invalid request body");
  if (RequiredMissing(*r)) {
    return writeError(res, 400, "name, source_path and dest_path are required");
  }
  // A replacement: no defaults, so a missing direction is refused.
  if (!IsValidDirection(r->direction)) {
    return writeError(res, 400, "direction must be push, pull, or mirror");
  }
  // Empty rsync_flags reach this check, and then the row, as they are.
  if (auto bad = CheckCommandFields(*r)) return writeError(res, 400, *bad);

  // The row is read after the body checks, so a bad body answers 400 even for an id that does not
  // exist.
  auto p = FoundOrAnswered(GetPair(*db_, *id), res, "sync pair");
  if (!p) return;
  CopyRequest(std::move(*r), *p);
  if (!models::SyncPairRepository(*db_).Update(*p))
    return writeError(res, 500, "failed to update sync pair");
  writeJSON(res, syncPairToResp(*p));
}

void SyncPairHandler::Delete(http::Request& req, http::Response& res) const {
  auto id = PathID(req, res);
  if (!id) return;
  if (auto deleted = models::SyncPairRepository(*db_).Delete(*id); !deleted) {
    // Jobs are the only rows that name a pair without going with it.
    if (deleted.error().is(db::kForeignKeyViolation)) {
      return writeError(res, 409, "sync pair has job history; disable it instead");
    }
    return writeError(res, 500, "failed to delete sync pair");
  }
  // 204 carries no body, so writeJSON is not used.
  res.WriteHeader(204);
}

void SyncPairHandler::Register(http::Router& group) const {
  // Needs a handler already owned by a shared_ptr; otherwise shared_from_this throws. In this
  // const method it yields a pointer to const, which is why the endpoint methods are const too.
  auto self = shared_from_this();
  group.Get("/", Bound(self, &SyncPairHandler::List));
  group.Post("/", Bound(self, &SyncPairHandler::Create));
  group.Get("/{id}", Bound(self, &SyncPairHandler::Get));
  group.Put("/{id}", Bound(self, &SyncPairHandler::Update));
  group.Delete("/{id}", Bound(self, &SyncPairHandler::Delete));
}

}  // namespace tidewell::api
