// Request bodies of the endpoints that read one, through the real front
// door: every body gets an answer without a server fault, a body that is not
// JSON gets 400, and a refused request changes nothing in the database.
//
// The sign-in endpoint is left out (each attempt costs a bcrypt round), and
// so are the endpoints that reach the network (test-wol) or start runs.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>

#include "front_door.h"

using tidewell::fuzz::Check;
using tidewell::fuzz::FrontDoor;

namespace {

struct Endpoint {
  const char* method;
  const char* target;
};

constexpr std::array<Endpoint, 6> kEndpoints = {{
    {"POST", "/api/machines"},
    {"PUT", "/api/machines/1"},
    {"POST", "/api/ssh-keys"},
    {"POST", "/api/sync-pairs"},
    {"PUT", "/api/sync-pairs/1"},
    {"POST", "/api/jobs/1/cancel"},
}};

// Row counts, highest ids and the rows the updates aim at: what a refused
// request must leave as it was.
std::string Snapshot(tidewell::db::DB& db) {
  auto conn = db.Acquire();
  Check(conn.has_value());
  auto stmt = conn->Prepare(
      "SELECT (SELECT count(*) || '/' || coalesce(max(id), 0) FROM machines) || ' ' ||"
      " (SELECT count(*) || '/' || coalesce(max(id), 0) FROM sync_pairs) || ' ' ||"
      " (SELECT count(*) || '/' || coalesce(max(id), 0) FROM ssh_keys) || ' ' ||"
      " (SELECT quote(name) || quote(host) || port || quote(ssh_user) || quote(ssh_key_id) ||"
      "   quote(mac_address) || wol_enabled || quote(broadcast_addr) || wake_timeout_seconds ||"
      "   wake_check_interval_seconds FROM machines WHERE id = 1) || ' ' ||"
      " (SELECT quote(name) || quote(source_machine_id) || quote(source_path) ||"
      "   quote(dest_machine_id) || quote(dest_path) || direction || quote(rsync_flags) ||"
      "   quote(exclude_patterns) || enabled FROM sync_pairs WHERE id = 1) || ' ' ||"
      " (SELECT status || quote(error_code) || quote(error_message) FROM jobs WHERE id = 1)");
  Check(stmt.has_value());
  auto row = stmt->Step();
  Check(row.has_value() && *row);
  return stmt->Text(0);
}

FrontDoor& Door() {
  static FrontDoor* door = [] {
    auto* d = new FrontDoor();  // lives as long as the process
    auto machine = d->Call("POST", "/api/machines",
                           R"({"name":"m","host":"127.0.0.1","port":22,"ssh_user":"u"})", true);
    Check(machine.status == 201);
    auto pair = d->Call("POST", "/api/sync-pairs",
                        R"({"name":"p","source_path":"/a","dest_machine_id":1,)"
                        R"("dest_path":"/b","direction":"push","enabled":true})",
                        true);
    Check(pair.status == 201);
    return d;
  }();
  return *door;
}

// Puts job 1 back to "queued" so that every cancel reaches its body.
void RequeueJob(tidewell::db::DB& db) {
  Check(tidewell::db::Exec(db,
                           "INSERT INTO jobs (id, sync_pair_id, status) VALUES (1, 1, 'queued')"
                           " ON CONFLICT(id) DO UPDATE SET status = 'queued', error_code = NULL,"
                           " error_message = NULL")
            .has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Endpoint& ep = kEndpoints[in.ConsumeIntegralInRange<size_t>(0, kEndpoints.size() - 1)];
  const std::string body = in.ConsumeRemainingBytesAsString();

  FrontDoor& door = Door();
  const bool cancel = std::string_view(ep.target).ends_with("/cancel");
  if (cancel) RequeueJob(door.db());
  const std::string before = Snapshot(door.db());
  auto answer = door.Call(ep.method, ep.target, body, true);
  FrontDoor::CheckAnswer(answer);

  const bool isJson = !tidewell::Json::parse(body, nullptr, false).is_discarded();
  if (!isJson && !cancel) Check(answer.status == 400);
  if (answer.status >= 400) Check(Snapshot(door.db()) == before);
  return 0;
}
