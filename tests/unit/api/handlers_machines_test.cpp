// The machine endpoints over real sockets against the real server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "unit/api/inventory_fixture.h"
#include "wol/wol.h"

namespace tidewell::testing {
namespace {

// Sends create, read, list, update, delete and test-wol requests for machines to the server and
// compares the status, headers and exact body bytes of the answers. Tests build a valid body,
// change only the members they care about and create the machine over HTTP. Where the API ignores
// or refuses a value, they write it into the same database with Sql, so the row must exist before
// that step. Most refusal tests then read the machine or the list again to show that nothing was
// stored or changed. WakeListener stands at the receiving end of the Wake-on-LAN packets and must
// be bound before they are sent.
class MachinesTest : public InventoryTest {
 protected:
  // A valid machine body with `changes` merged in (a null member removes it).
  static Json Body(const Json& changes = Json::object()) {
    Json body = {{"name", "nas"}, {"host", "10.0.0.5"}, {"port", 22}};
    // Merging follows JSON merge patch: given members replace or extend the defaults, so {"port",
    // 1} leaves name and host alone. A null can therefore not be sent through this helper; tests
    // that need a literal null write the body as text.
    body.merge_patch(changes);
    return body;
  }

  int64_t CreateMachine(const Json& changes = Json::object()) {
    // Going through the endpoint means the values pass the same checks as a client's, so a row
    // that the API refuses has to be made valid first and then altered with Sql.
    return CreateOk("/api/machines", Body(changes));
  }

  Json GetMachine(int64_t id) {
    Answer a = Call("GET", "/api/machines/" + std::to_string(id));
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    // After a wrong status the caller still gets whatever JSON came back, so its own comparisons
    // may fail as well.
    EXPECT_EQ(a.status(), 200) << a.raw.body;
    return a.json;
  }
};

TEST_F(MachinesTest, CreateAppliesDefaultsAndAnswersInMemberOrder) {
  Answer a = Call("POST", "/api/machines", Body());
  ASSERT_EQ(a.status(), 201) << a.raw.body;
  // Looking up a text key in a JSON array or string throws, so the test stops here if the answer
  // is no object.
  ASSERT_TRUE(a.json.is_object());
  const int64_t id = a.json["id"].get<int64_t>();
  EXPECT_EQ(a.header("Location"), "/api/machines/" + std::to_string(id));
  EXPECT_EQ(a.header("Content-Type"), "application/json");
  // The whole body is compared as text, which a comparison of parsed JSON could not replace: it
  // fixes the order of the members, null for unset ones instead of leaving them out, and the
  // closing line feed. Only the id varies.
  const std::string expected =
      "{\"id\":" + std::to_string(id) +
      ",\"name\":\"nas\",\"host\":\"10.0.0.5\",\"port\":22,\"ssh_user\":\"root\","
      "\"ssh_key_id\":null,\"mac_address\":null,\"wol_enabled\":false,\"broadcast_addr\":null,"
      "\"wake_timeout_seconds\":180,\"wake_check_interval_seconds\":5,"
      "\"fingerprint_confirmed\":false,\"status\":\"unknown\"}\n";
  EXPECT_EQ(a.raw.body, expected);

  // The stored row reads back the same.
  Answer got = Call("GET", "/api/machines/" + std::to_string(id));
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.raw.body, expected);
}

// The checks run in four stages: JSON and member types, then name and host, then the port, then
// the MAC address. Several cases break two rules at once to fix that order. {"port":"x"} also
// lacks a name, yet it must be answered as an invalid body.
TEST_F(MachinesTest, CreateRefusesBadBodiesInCheckOrder) {
  struct Case {
    std::string name;
    std::string body;
    std::string message;
  };
  const std::string kBody = "invalid request body";
  const std::string kRequired = "name and host are required";
  const std::string kPort = "invalid port";
  // Only create answers with the expected format in the message; update uses a shorter text, which
  // UpdateChecksComeBeforeTheLookup compares.
  const std::string kMac = "invalid mac_address format (expected AA:BB:CC:DD:EE:FF)";
  // Size alone decides between two answers for large numbers. 9223372036854775807 still fits a
  // signed 64-bit integer, so it is read and then fails the port range; 99999999999999999999 does
  // not fit and makes the body invalid. The wake timeout is held to the range of int, so
  // 4294967296, which is 2^32, is a body error too.
  const std::vector<Case> cases = {
      {"empty body", "", kBody},
      {"not JSON", "name=nas", kBody},
      {"array", "[]", kBody},
      {"null", "null", kBody},
      {"trailing text", R"({"name":"nas","host":"h","port":22} x)", kBody},
      {"name of wrong type", R"({"name":1,"host":"h","port":22})", kBody},
      {"port as text", R"({"name":"nas","host":"h","port":"22"})", kBody},
      {"port with fraction", R"({"name":"nas","host":"h","port":22.5})", kBody},
      {"port beyond 64 bits", R"({"name":"nas","host":"h","port":99999999999999999999})", kBody},
      {"wol_enabled as text", R"({"name":"nas","host":"h","port":22,"wol_enabled":"yes"})", kBody},
      {"ssh_key_id as text", R"({"name":"nas","host":"h","port":22,"ssh_key_id":"1"})", kBody},
      {"mac_address as number", R"({"name":"nas","host":"h","port":22,"mac_address":5})", kBody},
      {"timeout beyond int",
       R"({"name":"nas","host":"h","port":22,"wake_timeout_seconds":4294967296})", kBody},
      {"type error before missing name", R"({"port":"x"})", kBody},
      {"missing name", R"({"host":"h","port":22})", kRequired},
      {"null name", R"({"name":null,"host":"h","port":22})", kRequired},
      {"missing host", R"({"name":"nas","port":22})", kRequired},
      {"name checked before port", R"({"name":"","host":"h","port":0})", kRequired},
      {"missing port", R"({"name":"nas","host":"h"})", kPort},
      {"port 0", R"({"name":"nas","host":"h","port":0})", kPort},
      {"negative port", R"({"name":"nas","host":"h","port":-1})", kPort},
      {"port 65536", R"({"name":"nas","host":"h","port":65536})", kPort},
      {"huge port", R"({"name":"nas","host":"h","port":9223372036854775807})", kPort},
      {"port checked before mac",
       R"({"name":"nas","host":"h","port":0,"wol_enabled":true,"mac_address":"x"})", kPort},
      {"dotted mac",
       R"({"name":"nas","host":"h","port":22,"wol_enabled":true,"mac_address":"0011.2233.4455"})",
       kMac},
      {"seventh pair",
       R"({"name":"nas","host":"h","port":22,"wol_enabled":true,"mac_address":"00:11:22:33:44:55:66"})",
       kMac},
      {"mac with blank",
       R"({"name":"nas","host":"h","port":22,"wol_enabled":true,"mac_address":" 00:11:22:33:44:55"})",
       kMac},
      {"empty mac", R"({"name":"nas","host":"h","port":22,"wol_enabled":true,"mac_address":""})",
       kMac},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text goes out exactly as written, since cases such as the empty body or the trailing "x"
    // cannot be expressed as a Json value.
    Answer a = Call("POST", "/api/machines", std::string_view(c.body));
    EXPECT_EQ(a.status(), 400);
    EXPECT_EQ(a.raw.body, ErrorBody(c.message));
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_FALSE(a.raw.Header("Location").has_value());
  }
  // One look after the loop is enough: had any refused body left a row behind, the list would not
  // be empty.
  EXPECT_EQ(Call("GET", "/api/machines").raw.body, "[]\n");
}

TEST_F(MachinesTest, CreateStoresAcceptedValues) {
  struct Case {
    std::string name;
    Json changes;
    Json expected;  // members of the answer that must hold these values
  };
  // A MAC address is checked only while wol_enabled is true, so "0011.2233.4455" is stored here
  // although create refuses it with wol on. Accepted text is kept as given, with its separators
  // and case. In the null mac case Body drops the member, so the request carries none and the
  // answer shows null.
  const std::vector<Case> cases = {
      {"port 65535", {{"port", 65535}}, {{"port", 65535}}},
      {"port 1", {{"port", 1}}, {{"port", 1}}},
      {"colon mac",
       {{"wol_enabled", true}, {"mac_address", "00:11:22:33:44:55"}},
       {{"wol_enabled", true}, {"mac_address", "00:11:22:33:44:55"}}},
      {"hyphen mac",
       {{"wol_enabled", true}, {"mac_address", "00-11-22-33-44-55"}},
       {{"mac_address", "00-11-22-33-44-55"}}},
      {"mixed separators",
       {{"wol_enabled", true}, {"mac_address", "00:11-22:33-44:55"}},
       {{"mac_address", "00:11-22:33-44:55"}}},
      {"upper-case mac",
       {{"wol_enabled", true}, {"mac_address", "AA:BB:CC:DD:EE:FF"}},
       {{"mac_address", "AA:BB:CC:DD:EE:FF"}}},
      {"any text with wol off",
       {{"wol_enabled", false}, {"mac_address", "0011.2233.4455"}},
       {{"wol_enabled", false}, {"mac_address", "0011.2233.4455"}}},
      {"null mac with wol on",
       {{"wol_enabled", true}, {"mac_address", nullptr}},
       {{"wol_enabled", true}, {"mac_address", nullptr}}},
      {"given user and wake settings",
       {{"ssh_user", "backup"},
        {"wake_timeout_seconds", 60},
        {"wake_check_interval_seconds", 2},
        {"broadcast_addr", "192.168.1.255"}},
       {{"ssh_user", "backup"},
        {"wake_timeout_seconds", 60},
        {"wake_check_interval_seconds", 2},
        {"broadcast_addr", "192.168.1.255"}}},
      {"non-positive wake settings take defaults",
       {{"wake_timeout_seconds", -5}, {"wake_check_interval_seconds", 0}},
       {{"wake_timeout_seconds", 180}, {"wake_check_interval_seconds", 5}}},
      {"unknown and server-kept members ignored",
       {{"colour", "blue"}, {"status", "online"}, {"fingerprint_confirmed", true}, {"id", 99}},
       {{"status", "unknown"}, {"fingerprint_confirmed", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case adds another machine named "nas" to the same database, so this also relies on
    // names not having to be unique.
    Answer a = Call("POST", "/api/machines", Body(c.changes));
    ASSERT_EQ(a.status(), 201) << a.raw.body;
    // Reading the machine back tells a value that was really stored from one that was merely
    // echoed in the answer to the POST.
    const Json stored = GetMachine(a.json["id"].get<int64_t>());
    for (const auto& [key, value] : c.expected.items()) {
      EXPECT_EQ(a.json[key], value) << key;
      EXPECT_EQ(stored[key], value) << key;
    }
    // Covers the members a case does not list, such as defaults, which must also agree between the
    // answer and the stored row.
    EXPECT_EQ(a.json, stored);
  }
}

TEST_F(MachinesTest, ListIsOrderedByNameInByteOrder) {
  EXPECT_EQ(Call("GET", "/api/machines").raw.body, "[]\n");
  // Created in an order that differs from the expected one, so a list in order of insertion fails.
  // In byte order "A" (0x41) comes before "a" (0x61), which puts "Alpha" ahead of "alpha"; an
  // order that ignores case would leave these two tied.
  for (const char* name : {"beta", "alpha", "Alpha"}) CreateMachine({{"name", name}});
  Answer a = Call("GET", "/api/machines");
  ASSERT_EQ(a.status(), 200);
  ASSERT_TRUE(a.json.is_array());
  std::vector<std::string> names;
  for (const auto& m : a.json) names.push_back(m["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  // The trailing slash reaches the same list.
  EXPECT_EQ(Call("GET", "/api/machines/").raw.body, a.raw.body);
}

TEST_F(MachinesTest, StatusFoldsInTheLastSeenTime) {
  const int64_t id = CreateMachine();
  // The time is written straight into the row in the database's own form, with a blank and no
  // zone. The answer must turn it into 2024-05-01T10:00:00Z inside the status text and show no
  // separate member for it.
  Sql("UPDATE machines SET last_seen_at = '2024-05-01 10:00:00' WHERE id = " + std::to_string(id));
  EXPECT_EQ(GetMachine(id)["status"], "unknown (last seen 2024-05-01T10:00:00Z)");
  Answer list = Call("GET", "/api/machines");
  // Must be fatal, because the lines below index the first element.
  ASSERT_EQ(list.json.size(), 1U);
  EXPECT_EQ(list.json[0]["status"], "unknown (last seen 2024-05-01T10:00:00Z)");
  EXPECT_FALSE(list.json[0].contains("last_seen_at"));
  EXPECT_FALSE(list.json[0].contains("created_at"));
}

TEST_F(MachinesTest, GetOfMissingMachineIs404) {
  Answer a = Call("GET", "/api/machines/12345");
  EXPECT_EQ(a.status(), 404);
  EXPECT_EQ(a.raw.body, ErrorBody("machine not found"));
}

// An update treats members in three ways. Request members left out are cleared, wake settings that
// are not positive keep the stored value, and status, last seen time and fingerprint_confirmed
// survive even though the host changes. Create differs on the second point: there a value that is
// not positive becomes 180 or 5, while here the stored 60 and 3 stay.
TEST_F(MachinesTest, UpdateReplacesRequestMembersAndKeepsServerState) {
  const int64_t keyId = CreateOk("/api/ssh-keys", {{"label", "k"}, {"generate", true}});
  const int64_t id = CreateMachine({{"ssh_key_id", keyId},
                                    {"wol_enabled", true},
                                    {"mac_address", "00:11:22:33:44:55"},
                                    {"broadcast_addr", "10.0.0.255"},
                                    {"wake_timeout_seconds", 60},
                                    {"wake_check_interval_seconds", 3}});
  // Create ignores status and fingerprint_confirmed in a body, so SQL is the way to give the row
  // values that differ from the defaults and would show a reset.
  Sql("UPDATE machines SET status = 'online', fingerprint_confirmed = 1, "
      "last_seen_at = '2024-05-01 10:00:00' WHERE id = " +
      std::to_string(id));

  // No ssh_key_id, mac_address or broadcast_addr: they are cleared. Zero
  // wake settings keep the stored ones; an empty user becomes root.
  Answer a = Call("PUT", "/api/machines/" + std::to_string(id),
                  Json{{"name", "nas2"},
                       {"host", "10.0.0.6"},
                       {"port", 2222},
                       {"ssh_user", ""},
                       {"wake_timeout_seconds", 0},
                       {"wake_check_interval_seconds", -1}});
  ASSERT_EQ(a.status(), 200) << a.raw.body;
  const std::string expected =
      "{\"id\":" + std::to_string(id) +
      ",\"name\":\"nas2\",\"host\":\"10.0.0.6\",\"port\":2222,\"ssh_user\":\"root\","
      "\"ssh_key_id\":null,\"mac_address\":null,\"wol_enabled\":false,\"broadcast_addr\":null,"
      "\"wake_timeout_seconds\":60,\"wake_check_interval_seconds\":3,"
      "\"fingerprint_confirmed\":true,\"status\":\"online (last seen 2024-05-01T10:00:00Z)\"}\n";
  EXPECT_EQ(a.raw.body, expected);
  EXPECT_EQ(Call("GET", "/api/machines/" + std::to_string(id)).raw.body, expected);

  // Positive wake settings replace the stored ones.
  Answer b = Call(
      "PUT", "/api/machines/" + std::to_string(id),
      Body(
          {{"wake_timeout_seconds", 30}, {"wake_check_interval_seconds", 7}, {"ssh_user", "ops"}}));
  ASSERT_EQ(b.status(), 200) << b.raw.body;
  EXPECT_EQ(b.json["wake_timeout_seconds"], 30);
  EXPECT_EQ(b.json["wake_check_interval_seconds"], 7);
  EXPECT_EQ(b.json["ssh_user"], "ops");
}

TEST_F(MachinesTest, UpdateChecksComeBeforeTheLookup) {
  const int64_t id = CreateMachine();
  const std::string existing = "/api/machines/" + std::to_string(id);
  const std::string missing = "/api/machines/999999";
  // With an id that does not exist, each bad body must still get its 400, and only a valid body
  // gets as far as the 404. The unknown key id passes all of the body checks and fails when the
  // row is written, hence the 500.
  ExpectErrors({
      {"PUT", missing, "[1]", 400, "invalid request body", "invalid body, missing id"},
      {"PUT", missing, R"({"host":"h","port":22})", 400, "name and host are required",
       "missing name, missing id"},
      {"PUT", missing, R"({"name":"n","host":"h","port":70000})", 400, "invalid port",
       "bad port, missing id"},
      {"PUT", missing,
       R"({"name":"n","host":"h","port":22,"wol_enabled":true,"mac_address":"nope"})", 400,
       "invalid mac_address format", "bad mac, missing id"},
      {"PUT", missing, R"({"name":"n","host":"h","port":22})", 404, "machine not found",
       "valid body, missing id"},
      {"PUT", existing,
       R"({"name":"n","host":"h","port":22,"wol_enabled":true,"mac_address":"00:11:22:33:44"})",
       400, "invalid mac_address format", "bad mac, existing id: the short message"},
      {"PUT", existing, R"({"name":"n","host":"h","port":22,"ssh_key_id":4242})", 500,
       "failed to update machine", "unknown key id"},
  });
  // None of the refused updates changed the machine.
  EXPECT_EQ(GetMachine(id)["name"], "nas");
}

TEST_F(MachinesTest, UsersAndHostsThatSshWouldReadAsOptionsAre400) {
  // ssh takes an argument with a leading hyphen as an option, and the text after "@" as the host,
  // so "a@-oX" has to be refused as well as "-oX". A colon is forbidden in users but allowed in
  // hosts, which need it for IPv6 addresses.
  const std::string kUser =
      R"(ssh_user must not begin with "-" or hold white space, control characters, "@", ":" or "/")";
  const std::string kHost =
      R"(host must not begin with "-" or hold white space, control characters, "@" or "/")";
  const int64_t id = CreateMachine();
  const Json before = GetMachine(id);
  struct Case {
    Json changes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"ssh_user", "-oProxyCommand=sh"}}, kUser},
      {{{"ssh_user", "back up"}}, kUser},
      {{{"ssh_user", "root\n"}}, kUser},
      {{{"ssh_user", "a@-oX"}}, kUser},
      {{{"host", "-oProxyCommand=touch /tmp/x"}}, kHost},
      {{{"host", "[-oX]"}}, kHost},
      {{{"host", "nas\tlocal"}}, kHost},
      {{{"host", "x@-oX"}}, kHost},
      {{{"host", "nas "}}, kHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    const Json body = Body(c.changes);
    // Both endpoints must apply the same rule. The explicit std::string gives the two pairs one
    // type, without which the braced list would not compile.
    for (const auto& [method, target] : {std::pair{"POST", std::string("/api/machines")},
                                         std::pair{"PUT", "/api/machines/" + std::to_string(id)}}) {
      Answer a = Call(method, target, body);
      EXPECT_EQ(a.status(), 400) << method;
      EXPECT_EQ(a.raw.body, ErrorBody(c.message)) << method;
    }
  }
  EXPECT_EQ(GetMachine(id), before);
  // The one row is the machine created at the start, so none of the refused POST requests inserted
  // anything.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM machines"), 1);
  // Usual users and hosts still pass.
  CreateMachine({{"ssh_user", "backup-user"}, {"host", "nas.local"}});
  // Brackets are fine around an IPv6 address, whereas "[-oX]" above is refused: the hyphen rule
  // also looks behind the opening bracket.
  CreateMachine({{"host", "[fe80::1]"}});
}

TEST_F(MachinesTest, CreateWithUnknownKeyIsRefusedByTheDatabase) {
  // The key id has the right type, so the body is accepted and the insert itself fails. The client
  // gets a general 500 rather than a 400 that names the member.
  Answer a = Call("POST", "/api/machines", Body({{"ssh_key_id", 4242}}));
  EXPECT_EQ(a.status(), 500);
  EXPECT_EQ(a.raw.body, ErrorBody("failed to create machine"));
  EXPECT_EQ(Call("GET", "/api/machines").raw.body, "[]\n");
}

TEST_F(MachinesTest, DeleteAnswers204AndIsRefusedWhileAPairUsesTheMachine) {
  const int64_t id = CreateMachine();
  const int64_t used = CreateMachine({{"name", "used"}});
  CreateOk("/api/sync-pairs",
           {{"name", "p"}, {"source_path", "/a"}, {"dest_path", "/b"}, {"dest_machine_id", used}});

  Answer a = Call("DELETE", "/api/machines/" + std::to_string(id));
  EXPECT_EQ(a.status(), 204);
  EXPECT_EQ(a.raw.body, "");
  EXPECT_EQ(Call("GET", "/api/machines/" + std::to_string(id)).status(), 404);

  // Deleting is idempotent: an id that is already gone gets 204 again, although GET answers 404
  // for it.
  Answer again = Call("DELETE", "/api/machines/" + std::to_string(id));
  EXPECT_EQ(again.status(), 204);

  // The sync pair names this machine as its destination, and that reference must block the delete
  // and leave the row in place.
  Answer refused = Call("DELETE", "/api/machines/" + std::to_string(used));
  EXPECT_EQ(refused.status(), 409);
  EXPECT_EQ(refused.raw.body, ErrorBody("machine is used by sync pairs"));
  EXPECT_EQ(GetMachine(used)["name"], "used");
}

TEST_F(MachinesTest, DeleteFailuresOtherThanUseByPairsAre500) {
  const int64_t id = CreateMachine({{"name", "kept"}});
  // A trigger's refusal is a constraint failure too, but not a reference.
  Sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON machines "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Answer a = Call("DELETE", "/api/machines/" + std::to_string(id));
  EXPECT_EQ(a.status(), 500);
  EXPECT_EQ(a.raw.body, ErrorBody("failed to delete machine"));
  EXPECT_EQ(GetMachine(id)["name"], "kept");
}

TEST_F(MachinesTest, UnreadableRowsAre500) {
  const int64_t id = CreateMachine();
  // Booleans are stored as 0 or 1; anything else makes the row unreadable.
  Sql("UPDATE machines SET wol_enabled = 2 WHERE id = " + std::to_string(id));
  const std::string target = "/api/machines/" + std::to_string(id);
  // One bad row fails the whole list instead of being left out. The PUT carries a valid body and
  // still fails with the fetch message, which shows that update reads the stored row before it
  // writes.
  ExpectErrors({
      {"GET", "/api/machines", "", 500, "failed to fetch machines"},
      {"GET", target, "", 500, "failed to fetch machine"},
      {"PUT", target, Body().dump(), 500, "failed to fetch machine"},
      {"POST", target + "/test-wol", "", 500, "failed to fetch machine"},
  });
}

// A UDP socket on 127.0.0.1 at the Wake-on-LAN port.
class WakeListener {
 public:
  // Failure to open or bind is recorded in bound_ instead of failing the test, since ports below
  // 1024 often need extra rights and the port may be taken. The caller has to ask bound() before
  // it relies on the socket.
  WakeListener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(wol::kWakePort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~WakeListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns its descriptor; a copy would close the same number twice, perhaps after it had
  // been reused for another file.
  WakeListener(const WakeListener&) = delete;
  WakeListener& operator=(const WakeListener&) = delete;

  bool bound() const { return bound_; }

  // The datagrams equal to `packet` received until `count` of them arrived
  // or the deadline passed. Datagrams of other senders are skipped; any
  // datagram carrying this address that differs from `packet` is returned
  // too, so a damaged packet fails the comparison.
  std::vector<std::string> Receive(const std::string& packet, const std::string& macBytes,
                                   size_t count) {
    std::vector<std::string> got;
    // One deadline covers the whole call, so unrelated datagrams cannot extend the wait. The
    // steady clock keeps changes of the system time out of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      // A timeout and an error both end the wait, and the caller gets what has arrived so far. It
      // must therefore check the number of datagrams itself.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[2048];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0) break;
      // The length is passed because packets are binary and may hold zero bytes, at which a plain
      // C string would end.
      std::string datagram(buf, static_cast<size_t>(n));
      if (datagram == packet || datagram.find(macBytes) != std::string::npos) {
        got.push_back(std::move(datagram));
      }
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(MachinesTest, TestWoLSendsThreeMagicPacketsToTheBroadcastAddress) {
  // Bound before the request, because UDP datagrams to a port without a socket are lost. Those
  // that arrive before Receive is called wait in the socket's buffer.
  WakeListener listener;
  if (!listener.bound()) GTEST_SKIP() << "cannot bind UDP 127.0.0.1:9 here";
  // A locally administered address that no other test uses.
  const int64_t id = CreateMachine({{"wol_enabled", true},
                                    {"mac_address", "02-7A-1D-E4-31-9B"},
                                    {"broadcast_addr", "127.0.0.1"}});
  Answer a = Call("POST", "/api/machines/" + std::to_string(id) + "/test-wol");
  ASSERT_EQ(a.status(), 200) << a.raw.body;
  EXPECT_EQ(a.raw.body, "{\"ok\":true,\"sent\":3}\n");
  EXPECT_EQ(a.header("Content-Type"), "application/json");

  // These are the six raw bytes of the address given above as text. None of them is zero, so
  // building the string from a literal does not cut it short.
  const std::string mac = "\x02\x7A\x1D\xE4\x31\x9B";
  // A magic packet is six 0xFF bytes followed by the address sixteen times: 6 + 16 * 6 = 102
  // bytes.
  std::string packet(6, '\xFF');
  for (int i = 0; i < 16; ++i) packet += mac;
  ASSERT_EQ(packet.size(), 102U);
  std::vector<std::string> got = listener.Receive(packet, mac, 3);
  ASSERT_EQ(got.size(), 3U);
  for (const auto& datagram : got) EXPECT_EQ(datagram, packet);
}

TEST_F(MachinesTest, TestWoLRefusals) {
  struct Case {
    std::string name;
    Json machine;        // null: no machine, the id does not exist
    std::string setSql;  // run on the machine's row after creation ("" for none)
    int status;
    std::string message;
  };
  // Create lets each of these machines through, and the endpoint refuses only when asked to send.
  // The unparsable MAC address is stored while wol is off and then switched on by SQL, since
  // create would refuse that pair of values. The host name "nas.lan" is not resolved: the
  // broadcast address must be a numeric one.
  const std::vector<Case> cases = {
      {"missing machine", nullptr, "", 404, "machine not found"},
      {"wol off",
       {{"wol_enabled", false}, {"mac_address", "00:11:22:33:44:55"}},
       "",
       400,
       "WoL is not enabled for this machine or MAC address is missing"},
      {"no mac",
       {{"wol_enabled", true}},
       "",
       400,
       "WoL is not enabled for this machine or MAC address is missing"},
      {"stored mac does not parse",
       {{"wol_enabled", false}, {"mac_address", "00:11:22"}},
       "wol_enabled = 1",
       400,
       "invalid MAC address"},
      {"host name as broadcast address",
       {{"wol_enabled", true}, {"mac_address", "00:11:22:33:44:55"}, {"broadcast_addr", "nas.lan"}},
       "",
       400,
       "invalid broadcast address: nas.lan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stands for a machine that does not exist and is replaced by the real id whenever the case
    // creates one.
    int64_t id = 777777;
    if (!c.machine.is_null()) {
      id = CreateMachine(c.machine);
      if (!c.setSql.empty()) {
        Sql("UPDATE machines SET " + c.setSql + " WHERE id = " + std::to_string(id));
      }
    }
    Answer a = Call("POST", "/api/machines/" + std::to_string(id) + "/test-wol");
    EXPECT_EQ(a.status(), c.status);
    EXPECT_EQ(a.raw.body, ErrorBody(c.message));
  }
}

}  // namespace
}  // namespace tidewell::testing
