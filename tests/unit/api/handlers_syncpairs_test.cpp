// The sync pair endpoints over real sockets against the real server.
#include <cstdint>
#include <string>
#include <vector>

#include "unit/api/inventory_fixture.h"

namespace tidewell::testing {
namespace {

// Drives the /api/sync-pairs endpoints over HTTP and checks the status, the body and what is
// stored afterwards. Tests build a complete request with Body, create pairs and machines through
// the API, and read pairs back with GetPair, so the setup runs through the same server as the
// checks. Schedules, jobs, an unreadable row and a failing delete are put straight into the
// database with Sql. Each test gets a new fixture with its own scratch database, which is why some
// tests can count rows or expect an empty list.
class SyncPairsTest : public InventoryTest {
 protected:
  // Starts from the three required members and lays the changes over them as a JSON merge patch. A
  // given member replaces or adds to the base, and a member given as null is taken out of the body
  // instead of being sent as null. Body({{"name", "busy"}}) therefore sends name "busy" with /src
  // and /dst, and no direction, which create accepts but update refuses.
  static Json Body(const Json& changes = Json::object()) {
    Json body = {{"name", "docs"}, {"source_path", "/src"}, {"dest_path", "/dst"}};
    body.merge_patch(changes);
    return body;
  }

  // Goes through CreateOk, so an answer other than 201 is recorded as a failure, and the id is 0
  // when the answer holds none.
  int64_t CreatePair(const Json& changes = Json::object()) {
    return CreateOk("/api/sync-pairs", Body(changes));
  }

  // Gives a pair a machine id that exists; a made-up id such as 999 turns a create or an update
  // into a 500.
  int64_t CreateMachine(const std::string& name) {
    return CreateOk("/api/machines", {{"name", name}, {"host", "h"}, {"port", 22}});
  }

  // Uses EXPECT because a gtest ASSERT can't stand in a function that returns a value. After a
  // failure the caller goes on with the parsed error body, so a later comparison may fail as well.
  Json GetPair(int64_t id) {
    Answer a = Call("GET", "/api/sync-pairs/" + std::to_string(id));
    EXPECT_EQ(a.status(), 200) << a.raw.body;
    return a.json;
  }
};

TEST_F(SyncPairsTest, CreateAppliesDefaultsAndAnswersInMemberOrder) {
  Answer a = Call("POST", "/api/sync-pairs", Body());
  // Fatal, because the id is read from this body on the next line.
  ASSERT_EQ(a.status(), 201) << a.raw.body;
  const int64_t id = a.json["id"].get<int64_t>();
  EXPECT_EQ(a.header("Location"), "/api/sync-pairs/" + std::to_string(id));
  EXPECT_EQ(a.header("Content-Type"), "application/json");
  // Compared as text, so that the member order, the explicit nulls for absent machines and the
  // closing line feed all count. The request named only three members; push, -aP, empty patterns
  // and enabled come from the server.
  const std::string expected =
      "{\"id\":" + std::to_string(id) +
      ",\"name\":\"docs\",\"source_machine_id\":null,\"source_path\":\"/src\","
      "\"dest_machine_id\":null,\"dest_path\":\"/dst\",\"direction\":\"push\","
      "\"rsync_flags\":\"-aP\",\"exclude_patterns\":\"\",\"enabled\":true}\n";
  EXPECT_EQ(a.raw.body, expected);
  EXPECT_EQ(Call("GET", "/api/sync-pairs/" + std::to_string(id)).raw.body, expected);
}

TEST_F(SyncPairsTest, CreateStoresGivenValuesAndAlwaysEnables) {
  const int64_t src = CreateMachine("src");
  const int64_t dst = CreateMachine("dst");
  struct Case {
    std::string name;
    Json changes;
    Json expected;
  };
  // Each expected object names just the members the case is about, and the loop compares only
  // those. The first case asks for enabled false and still gets true: a pair can be disabled only
  // by a later update.
  const std::vector<Case> cases = {
      {"disabled request is created enabled", {{"enabled", false}}, {{"enabled", true}}},
      {"pull with machines and patterns",
       {{"direction", "pull"},
        {"source_machine_id", src},
        {"dest_machine_id", dst},
        {"rsync_flags", "-a --delete"},
        {"exclude_patterns", "*.tmp\ncache/"}},
       {{"direction", "pull"},
        {"source_machine_id", src},
        {"dest_machine_id", dst},
        {"rsync_flags", "-a --delete"},
        {"exclude_patterns", "*.tmp\ncache/"}}},
      {"mirror", {{"direction", "mirror"}}, {{"direction", "mirror"}}},
      {"null members take zero values",
       {{"direction", nullptr}, {"rsync_flags", nullptr}, {"source_machine_id", nullptr}},
       {{"direction", "push"}, {"rsync_flags", "-aP"}, {"source_machine_id", nullptr}}},
      {"unknown members ignored", {{"created_at", 5}, {"colour", "red"}}, {{"name", "docs"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("POST", "/api/sync-pairs", Body(c.changes));
    ASSERT_EQ(a.status(), 201) << a.raw.body;
    const Json stored = GetPair(a.json["id"].get<int64_t>());
    // The create answer must describe the stored row, not echo the request.
    EXPECT_EQ(a.json, stored);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(stored[key], value) << key;
    EXPECT_FALSE(stored.contains("created_at"));
  }
}

// The cases follow the order of the checks: a body of the wrong shape or member type first, then
// the required members, then the direction. A body with no paths and direction "sideways" fails
// two checks and must report the required members. An unknown machine id passes all three, so it
// answers 500 and not 400.
TEST_F(SyncPairsTest, CreateRefusesBadBodiesInCheckOrder) {
  const std::string kBody = "invalid request body";
  const std::string kRequired = "name, source_path and dest_path are required";
  const std::string kDirection = "direction must be push, pull, or mirror";
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty body", "", 400, kBody},
      {"array", R"(["docs"])", 400, kBody},
      {"string", R"("docs")", 400, kBody},
      {"enabled as number", R"({"name":"d","source_path":"/a","dest_path":"/b","enabled":1})", 400,
       kBody},
      {"machine id as text",
       R"({"name":"d","source_path":"/a","dest_path":"/b","dest_machine_id":"1"})", 400, kBody},
      {"machine id with fraction",
       R"({"name":"d","source_path":"/a","dest_path":"/b","dest_machine_id":1.5})", 400, kBody},
      {"missing name", R"({"source_path":"/a","dest_path":"/b"})", 400, kRequired},
      {"missing source_path", R"({"name":"d","dest_path":"/b"})", 400, kRequired},
      {"missing dest_path", R"({"name":"d","source_path":"/a"})", 400, kRequired},
      {"required checked before direction", R"({"name":"d","direction":"sideways"})", 400,
       kRequired},
      {"capitalised direction",
       R"({"name":"d","source_path":"/a","dest_path":"/b","direction":"Push"})", 400, kDirection},
      {"direction with blank",
       R"({"name":"d","source_path":"/a","dest_path":"/b","direction":"push "})", 400, kDirection},
      {"unknown direction",
       R"({"name":"d","source_path":"/a","dest_path":"/b","direction":"sync"})", 400, kDirection},
      {"missing machine",
       R"({"name":"d","source_path":"/a","dest_path":"/b","source_machine_id":999})", 500,
       "failed to create sync pair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cast picks the overload that sends the text as written. A std::string also converts to
    // Json, which would go out as one quoted JSON string. The empty body is sent without a
    // Content-Type, since Call adds one only to a body that has content.
    Answer a = Call("POST", "/api/sync-pairs", std::string_view(c.body));
    EXPECT_EQ(a.status(), c.status);
    EXPECT_EQ(a.raw.body, ErrorBody(c.message));
    EXPECT_FALSE(a.raw.Header("Location").has_value());
  }
  // No refused create may leave a row behind, and an empty list is written as [] and not null.
  EXPECT_EQ(Call("GET", "/api/sync-pairs").raw.body, "[]\n");
}

TEST_F(SyncPairsTest, UpdateIsAFullReplacement) {
  const int64_t src = CreateMachine("src");
  // The pair starts with a machine, flags and patterns set, so a value that survived the
  // replacement would show up in the answer to the PUT.
  const int64_t id = CreatePair({{"source_machine_id", src},
                                 {"direction", "pull"},
                                 {"rsync_flags", "-a"},
                                 {"exclude_patterns", "*.tmp"}});
  const std::string target = "/api/sync-pairs/" + std::to_string(id);

  // Empty flags stay empty, false disables, missing machine ids and
  // patterns are cleared.
  Answer a = Call("PUT", target,
                  Json{{"name", "docs2"},
                       {"source_path", "/s2"},
                       {"dest_path", "/d2"},
                       {"direction", "mirror"},
                       {"rsync_flags", ""},
                       {"enabled", false}});
  ASSERT_EQ(a.status(), 200) << a.raw.body;
  const std::string expected =
      "{\"id\":" + std::to_string(id) +
      ",\"name\":\"docs2\",\"source_machine_id\":null,\"source_path\":\"/s2\","
      "\"dest_machine_id\":null,\"dest_path\":\"/d2\",\"direction\":\"mirror\","
      "\"rsync_flags\":\"\",\"exclude_patterns\":\"\",\"enabled\":false}\n";
  EXPECT_EQ(a.raw.body, expected);
  EXPECT_EQ(Call("GET", target).raw.body, expected);

  // Enabling again and setting a machine.
  Answer b = Call("PUT", target,
                  Body({{"direction", "push"}, {"enabled", true}, {"dest_machine_id", src}}));
  ASSERT_EQ(b.status(), 200) << b.raw.body;
  EXPECT_EQ(b.json["enabled"], true);
  EXPECT_EQ(b.json["dest_machine_id"], src);
  // Comparing the whole object also covers the members not looked at above.
  EXPECT_EQ(GetPair(id), b.json);
}

// A PUT with a bad body answers 400 even when the id doesn't exist; only a body that passes every
// check gets as far as the 404. The last two cases use an existing pair: update demands a
// direction where create falls back to push, and an unknown machine fails with 500 at the end.
TEST_F(SyncPairsTest, UpdateChecksComeBeforeTheLookup) {
  const int64_t id = CreatePair();
  const Json before = GetPair(id);
  const std::string existing = "/api/sync-pairs/" + std::to_string(id);
  const std::string missing = "/api/sync-pairs/424242";
  ExpectErrors({
      {"PUT", missing, "{", 400, "invalid request body", "invalid body, missing id"},
      {"PUT", missing, R"({"source_path":"/a","dest_path":"/b"})", 400,
       "name, source_path and dest_path are required", "missing name, missing id"},
      {"PUT", missing, R"({"name":"n","source_path":"/a","dest_path":"/b"})", 400,
       "direction must be push, pull, or mirror", "no direction, missing id"},
      {"PUT", missing, R"({"name":"n","source_path":"/a","dest_path":"/b","direction":"push"})",
       404, "sync pair not found", "valid body, missing id"},
      {"PUT", existing, R"({"name":"n","source_path":"/a","dest_path":"/b"})", 400,
       "direction must be push, pull, or mirror", "no direction: no default on update"},
      {"PUT", existing,
       R"({"name":"n","source_path":"/a","dest_path":"/b","direction":"push","dest_machine_id":999})",
       500, "failed to update sync pair", "unknown machine"},
  });
  // None of the refused updates changed the pair.
  EXPECT_EQ(GetPair(id), before);
}

// Each refusal is checked on create and on update, which must give the same message. A case
// without a machine id tests a path on the server, where a ":" before the first "/" is refused;
// with a machine id the path is remote, and the shell characters are refused instead.
TEST_F(SyncPairsTest, FlagsAndPathsThatRsyncWouldReadAsOptionsAre400) {
  const int64_t machine = CreateMachine("nas");
  const int64_t id = CreatePair();
  const Json before = GetPair(id);
  struct Case {
    Json changes;
    std::string message;
  };
  // Options are recognised in more than their full spelling. In "-ave" the e at the end of the
  // cluster is the remote shell option, and "--old-a" is a shortened --old-args. The message
  // quotes the whole word as it was given, not just the part that matched.
  const std::vector<Case> cases = {
      {{{"rsync_flags", "-a --rsh=sh"}},
       R"(rsync_flags must not hold "--rsh=sh": it sets the remote shell)"},
      {{{"rsync_flags", "-ave"}}, R"(rsync_flags must not hold "-ave": it sets the remote shell)"},
      {{{"rsync_flags", "-aP --rsync-path=touch"}},
       R"(rsync_flags must not hold "--rsync-path=touch": it sets the remote rsync program)"},
      {{{"rsync_flags", "--log-file=/tmp/x"}},
       R"(rsync_flags must not hold "--log-file=/tmp/x": it sets a log file)"},
      {{{"rsync_flags", "--write-batch=b"}},
       R"(rsync_flags must not hold "--write-batch=b": it sets a batch file)"},
      {{{"rsync_flags", "--config=c"}},
       R"(rsync_flags must not hold "--config=c": it sets daemon mode)"},
      {{{"rsync_flags", "-a /etc"}},
       R"(rsync_flags must not hold "/etc": only options are allowed)"},
      {{{"source_path", "-x"}}, R"(source_path must not begin with "-")"},
      {{{"dest_path", "--rsh=sh"}}, R"(dest_path must not begin with "-")"},
      {{{"dest_path", "-x"}, {"dest_machine_id", machine}}, R"(dest_path must not begin with "-")"},
      {{{"source_path", "u@-oProxyCommand=sh:x"}},
       R"(source_path on the server must not have a ":" before its first "/" (rsync would read it as host:path))"},
      {{{"rsync_flags", "-a --old-args"}},
       R"(rsync_flags must not hold "--old-args": it sets shell parsing of remote paths)"},
      {{{"rsync_flags", "--old-a"}},
       R"(rsync_flags must not hold "--old-a": it sets shell parsing of remote paths)"},
      {{{"dest_path", "/x;touch /tmp/p"}, {"dest_machine_id", machine}},
       R"(dest_path on a machine must not hold ";", "|", "&", "`", "$(" or a line break (the remote shell could read it as a command))"},
      {{{"source_path", "/x$(id)"}, {"source_machine_id", machine}},
       R"(source_path on a machine must not hold ";", "|", "&", "`", "$(" or a line break (the remote shell could read it as a command))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    const Json body = Body(c.changes);
    Answer created = Call("POST", "/api/sync-pairs", body);
    EXPECT_EQ(created.status(), 400);
    EXPECT_EQ(created.raw.body, ErrorBody(c.message));
    Json update = body;
    // Update has no default direction, so without this line the PUT could be refused for the
    // missing direction and not for the value under test.
    update["direction"] = "push";
    Answer updated = Call("PUT", "/api/sync-pairs/" + std::to_string(id), update);
    EXPECT_EQ(updated.status(), 400);
    EXPECT_EQ(updated.raw.body, ErrorBody(c.message));
  }
  EXPECT_EQ(GetPair(id), before);
  // The one row is the pair created at the top, so none of the refused creates was stored.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM sync_pairs"), 1);
  // A remote path may hold ":"; safe options in both value forms pass.
  CreatePair({{"source_path", "data:2024/"}, {"source_machine_id", machine}});
  // On the server no shell reads a path.
  CreatePair({{"source_path", "/srv/a;b&c"}});
  // These flags sit close to refused ones. --log-file-format begins like --log-file but is another
  // option, so matching by prefix alone would be wrong. The 30 is a bare word like /etc above, but
  // it passes as the value of --timeout.
  CreatePair({{"rsync_flags", "-avz --timeout 30 --bwlimit=100 --log-file-format=%i"}});
}

TEST_F(SyncPairsTest, ListIsOrderedByName) {
  EXPECT_EQ(Call("GET", "/api/sync-pairs").raw.body, "[]\n");
  // Created out of order, so that neither creation order nor id order gives the expected list.
  for (const char* name : {"beta", "alpha", "Alpha"}) CreatePair({{"name", name}});
  Answer a = Call("GET", "/api/sync-pairs");
  ASSERT_EQ(a.status(), 200);
  std::vector<std::string> names;
  for (const auto& p : a.json) names.push_back(p["name"].get<std::string>());
  // Upper case sorts before lower case, as in byte order: "A" is 65 and "a" is 97, so "Alpha"
  // comes ahead of "alpha".
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  // A trailing slash reaches the same list.
  EXPECT_EQ(Call("GET", "/api/sync-pairs/").raw.body, a.raw.body);
}

TEST_F(SyncPairsTest, GetOfMissingPairIs404) {
  Answer a = Call("GET", "/api/sync-pairs/31337");
  EXPECT_EQ(a.status(), 404);
  EXPECT_EQ(a.raw.body, ErrorBody("sync pair not found"));
}

TEST_F(SyncPairsTest, UnreadableRowsAre500) {
  const int64_t id = CreatePair();
  // The value 2 is neither false nor true, so the row exists but can't be read as a pair. One such
  // row fails the whole list, and the PUT fails with the fetch message because update reads the
  // stored pair before it writes.
  Sql("UPDATE sync_pairs SET enabled = 2 WHERE id = " + std::to_string(id));
  const std::string target = "/api/sync-pairs/" + std::to_string(id);
  ExpectErrors({
      {"GET", "/api/sync-pairs", "", 500, "failed to fetch sync pairs"},
      {"GET", target, "", 500, "failed to fetch sync pair"},
      {"PUT", target, Body({{"direction", "push"}}).dump(), 500, "failed to fetch sync pair"},
  });
}

TEST_F(SyncPairsTest, DeleteRemovesSchedulesAndIsRefusedWhileJobsReferToThePair) {
  const int64_t free = CreatePair({{"name", "free"}});
  const int64_t busy = CreatePair({{"name", "busy"}});
  Sql("INSERT INTO schedules (sync_pair_id, cron_expr) VALUES (" + std::to_string(free) +
      ", '* * * * *')");
  Sql("INSERT INTO schedules (sync_pair_id, cron_expr) VALUES (" + std::to_string(busy) +
      ", '* * * * *')");
  // The job row is what separates the two pairs: both have a schedule, but only busy has job
  // history.
  Sql("INSERT INTO jobs (sync_pair_id) VALUES (" + std::to_string(busy) + ")");

  Answer a = Call("DELETE", "/api/sync-pairs/" + std::to_string(free));
  EXPECT_EQ(a.status(), 204);
  EXPECT_EQ(a.raw.body, "");
  EXPECT_EQ(Call("GET", "/api/sync-pairs/" + std::to_string(free)).status(), 404);
  // Two schedules went in; the one left belongs to busy.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM schedules"), 1);

  Answer refused = Call("DELETE", "/api/sync-pairs/" + std::to_string(busy));
  EXPECT_EQ(refused.status(), 409);
  EXPECT_EQ(refused.raw.body, ErrorBody("sync pair has job history; disable it instead"));
  EXPECT_EQ(GetPair(busy)["name"], "busy");
  // The refused delete must leave the pair's schedule in place, so the count is still 1. Schedules
  // removed ahead of the refusal would make it 0.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM schedules"), 1);

  // Deleting is repeatable: a pair already gone and an id that never existed both answer 204.
  EXPECT_EQ(Call("DELETE", "/api/sync-pairs/" + std::to_string(free)).status(), 204);
  EXPECT_EQ(Call("DELETE", "/api/sync-pairs/88888").status(), 204);
}

// The 409 is kept for pairs that jobs refer to. This pair has no jobs, so answering 409 for every
// constraint failure would tell the user about a job history that isn't there.
TEST_F(SyncPairsTest, DeleteFailuresOtherThanJobHistoryAre500) {
  const int64_t id = CreatePair({{"name", "kept"}});
  // A trigger's refusal is a constraint failure too, but not a reference.
  Sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON sync_pairs "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Answer a = Call("DELETE", "/api/sync-pairs/" + std::to_string(id));
  EXPECT_EQ(a.status(), 500);
  EXPECT_EQ(a.raw.body, ErrorBody("failed to delete sync pair"));
  // ABORT undoes the statement, so the pair is still readable after the failed delete.
  EXPECT_EQ(GetPair(id)["name"], "kept");
}

}  // namespace
}  // namespace tidewell::testing
