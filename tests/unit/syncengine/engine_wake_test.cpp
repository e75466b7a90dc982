/*
 * Covers what a run does about the remote machine before and after the transfer: sending a wake-up
 * packet, probing the machine's port until it answers or time runs out, choosing the ssh key and
 * recording whether the machine was reached. Loopback ports, one listening and one not, play the
 * machine, and the fake rsync stands for the transfer. Each test stores a machine and a pair that
 * points to it, runs a job and reads back the job, the events, the log records or the machine row.
 * The cases in a table share one fixture, so leftovers of earlier cases are removed or counted
 * first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/sshkey.h"
#include "support/ok_value.h"
#include "syncengine/engine.h"
#include "syncengine/rsync_runner.h"
#include "unit/syncengine/engine_fixture.h"

namespace tidewell::syncengine::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Timeout and check interval are one second, the whole wait a silent machine costs a test. Wake-up
// is not switched on here, so a run goes straight to rsync without probing the port.
models::Machine Machine(const std::string& host, int port) {
  models::Machine m;
  m.Name = host;
  m.Host = host;
  m.Port = port;
  m.SSHUser = "tw";
  m.WakeTimeoutSeconds = 1;
  m.WakeCheckIntervalSeconds = 1;
  return m;
}

// The address mixes upper and lower case and uses dashes. The cases that leave it as it is still
// expect a packet to be sent, so this form has to be accepted.
models::Machine Wakeable(const std::string& host, int port, std::string broadcast) {
  models::Machine m = Machine(host, port);
  m.WoLEnabled = true;
  m.MACAddress = "AA-bb-CC-dd-EE-01";
  m.BroadcastAddr = std::move(broadcast);
  return m;
}

class WakeTest : public EngineTest {
 protected:
  // The fake rsync writes its arguments to this file when it starts. The file outlives a run, so a
  // test that runs several jobs must delete it before relying on this check.
  bool RsyncStarted() const { return std::filesystem::exists(fake_.File("bin/args")); }

  // No source machine is set, so the source is a local path and the given machine is the remote
  // side. Direction keeps the model's default.
  int64_t PushTo(int64_t machine) {
    models::SyncPair p;
    p.SourcePath = data_ / "src/";
    p.DestMachineID = machine;
    p.DestPath = "/backup";
    return AddPair(p);
  }

  // Both ports are held by the fixture for the whole test. A probe of open_ succeeds, while one of
  // closed_ goes unanswered until the wake timeout.
  LoopbackPort open_{true};
  LoopbackPort closed_{false};
};

TEST_F(WakeTest, Outcomes) {
  struct Case {
    std::string name;
    std::string broadcast;
    std::string mac;
    // Chooses the port: true gives the machine the listening one, false the closed one.
    bool ready;
    std::string status;  // final status
    std::optional<std::string> code, message;
    // The same failure is worded differently by place. For a timeout the event has the bare text
    // and the returned error adds "machine not ready: "; for a failed send both carry the "WoL
    // send failed: " prefix and the job row does not.
    std::string eventLine, runError, logMsg;
  };
  const std::string timeout = "timeout waiting for machine to respond";
  const std::string badAddr = "invalid broadcast address: not-an-ip";
  // A failed send alone does not end the run, since the machine may be up already: the second row
  // succeeds because the port answers. If it stays silent too, the third row reports the send
  // failure rather than the timeout. The address in the last row has five groups instead of six,
  // so it does not parse.
  const std::vector<Case> cases = {
      {"never answers", "127.0.0.1", "aa:bb:cc:dd:ee:01", false, "failed", "wol_timeout", timeout,
       timeout, "machine not ready: " + timeout, "WoL magic packet sent"},
      {"send fails then ready", "not-an-ip", "aa:bb:cc:dd:ee:01", true, "success", std::nullopt,
       std::nullopt, "", "", "WoL send failed"},
      {"send fails, never answers", "not-an-ip", "aa:bb:cc:dd:ee:01", false, "failed",
       "wol_send_failed", badAddr, "WoL send failed: " + badAddr, "WoL send failed: " + badAddr,
       "WoL send failed"},
      // An address that does not parse skips the wake-up: the closed port is
      // never probed.
      {"bad MAC skips wake-up", "127.0.0.1", "aa:bb:cc:dd:ee", false, "success", std::nullopt,
       std::nullopt, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the arguments left by the previous case, which would otherwise make RsyncStarted
    // true for a run that stopped at the wake-up.
    std::filesystem::remove(fake_.File("bin/args"));
    models::Machine m = Wakeable("127.0.0.1", c.ready ? open_.port() : closed_.port(), c.broadcast);
    m.MACAddress = c.mac;
    int64_t pair = PushTo(AddMachine(m));
    int64_t job = NewJob(pair);
    Subscription sub = engine().SubscribeJob(job);
    // Log records pile up over the cases. Remembering the count lets the loop below look just at
    // those this run added.
    size_t logCount = logs_.Records().size();

    auto run = engine().Run({}, job, pair);
    std::vector<Event> events = EventsUntilClosed(sub);
    models::Job j = GetJob(job);
    EXPECT_EQ(j.Status, c.status);
    EXPECT_EQ(j.ErrorCode, c.code);
    EXPECT_EQ(j.ErrorMessage, c.message);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), StatusEvent(job, "waking_up"));
    EXPECT_EQ(events.back(), StatusEvent(job, c.status, c.eventLine));
    if (c.status == "success") {
      EXPECT_TRUE(run) << run.error().message();
      EXPECT_TRUE(RsyncStarted());
      EXPECT_EQ(j.LogFile, LogPath(job));
    } else {
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().message(), c.runError);
      EXPECT_FALSE(RsyncStarted());
      // The log path is not recorded for a job that fails while waking, so the column stays null.
      EXPECT_EQ(j.LogFile, std::nullopt);
      EXPECT_EQ(StatusValues(events), (std::vector<std::string>{"waking_up", "failed"}));
    }
    auto records = logs_.Records();
    std::vector<Json> wolRecords;
    for (size_t i = logCount; i < records.size(); ++i) {
      std::string msg = records[i]["msg"];
      if (msg.starts_with("WoL")) wolRecords.push_back(records[i]);
    }
    if (c.logMsg.empty()) {
      EXPECT_TRUE(wolRecords.empty());
    } else {
      ASSERT_EQ(wolRecords.size(), 1u);
      EXPECT_EQ(wolRecords[0]["msg"], c.logMsg);
      EXPECT_EQ(wolRecords[0]["host"], "127.0.0.1");
      if (c.logMsg == "WoL magic packet sent") {
        EXPECT_EQ(wolRecords[0]["mac"], c.mac);
        EXPECT_EQ(wolRecords[0]["level"], "INFO");
      } else {
        EXPECT_EQ(wolRecords[0]["error"], badAddr);
        EXPECT_EQ(wolRecords[0]["level"], "WARN");
      }
    }
  }
}

TEST_F(WakeTest, CancelWhileWaking) {
  models::Machine m = Wakeable("127.0.0.1", closed_.port(), "127.0.0.1");
  // Ten minutes is far longer than the test takes, so the cancel and not the timeout is what ends
  // the wait.
  m.WakeTimeoutSeconds = 600;
  int64_t pair = PushTo(AddMachine(m));
  int64_t job = NewJob(pair);
  Subscription sub = engine().SubscribeJob(job);
  BackgroundRun run(engine(), job, pair);
  // Taking this event first proves that the run has reached the wake-up phase, so the cancel
  // cannot arrive too early. It also uses the event up, which is why the list below holds the
  // cancelled event alone, with no running state between.
  ASSERT_EQ(NextEvent(sub), StatusEvent(job, "waking_up"));

  EXPECT_TRUE(engine().Cancel(job, pair, true));
  auto result = run.Join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(kCancelled));
  models::Job j = GetJob(job);
  EXPECT_EQ(j.Status, "cancelled");
  EXPECT_EQ(j.ErrorCode, "cancelled_user");
  EXPECT_EQ(j.LogFile, std::nullopt);
  EXPECT_EQ(EventsUntilClosed(sub),
            (std::vector<Event>{StatusEvent(job, "cancelled", "Job was cancelled by user")}));
  EXPECT_FALSE(RsyncStarted());
}

// What a run learns about the machine it dials is stored with the machine:
// online with the time it was seen, or offline keeping the last such time.
TEST_F(WakeTest, RunsRecordWhetherTheMachineWasReached) {
  struct Case {
    std::string name;
    bool wakeable;
    bool answers;          // the wake-up probe's port listens
    std::string scenario;  // the fake rsync's
    std::string machineStatus;
    bool seen;  // last_seen_at set by this run
  };
  // A machine that is not wakeable is judged by the transfer alone, so the closed port does not
  // matter in the last two rows. Exit code 23 means rsync got through and failed later, which
  // counts as online; 255 is what ssh returns when it cannot connect, which counts as offline.
  const std::vector<Case> cases = {
      {"wake-up times out", true, false, "", "offline", false},
      {"woken and transferred", true, true, "", "online", true},
      {"transfer fails after connecting", false, false, "err 'rsync: some files\\n'; exit 23",
       "online", true},
      {"ssh cannot connect", false, false, "err 'ssh: connect refused\\n'; exit 255", "offline",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.SetScenario(c.scenario);
    const int port = c.answers ? open_.port() : closed_.port();
    models::Machine m =
        c.wakeable ? Wakeable("127.0.0.1", port, "127.0.0.1") : Machine("127.0.0.1", port);
    // A new machine for each case starts without a last-seen time, so a value found afterwards was
    // set by this run.
    const int64_t machine = AddMachine(m);
    const int64_t pair = PushTo(machine);
    (void)engine().Run({}, NewJob(pair), pair);

    const models::Machine got =
        tidewell::testing::OkValue(models::MachineRepository(db()).GetByID(machine));
    EXPECT_EQ(got.Status, c.machineStatus);
    EXPECT_EQ(got.LastSeenAt.has_value(), c.seen);
  }
}

TEST_F(WakeTest, OfflineKeepsTheLastTimeTheMachineWasSeen) {
  const int64_t machine = AddMachine(Machine("127.0.0.1", closed_.port()));
  const int64_t pair = PushTo(machine);
  models::MachineRepository machines(db());

  // The default scenario succeeds, which stores the time that the failed run below must leave
  // alone.
  ASSERT_TRUE(engine().Run({}, NewJob(pair), pair));
  const models::Machine seen = tidewell::testing::OkValue(machines.GetByID(machine));
  EXPECT_EQ(seen.Status, "online");
  ASSERT_TRUE(seen.LastSeenAt);

  fake_.SetScenario("exit 255");
  EXPECT_FALSE(engine().Run({}, NewJob(pair), pair));
  const models::Machine lost = tidewell::testing::OkValue(machines.GetByID(machine));
  EXPECT_EQ(lost.Status, "offline");
  // Compared with the value read after the first run, so the test notices a cleared time as well
  // as a renewed one.
  EXPECT_EQ(lost.LastSeenAt, seen.LastSeenAt);
}

TEST_F(WakeTest, CancelledWakeUpRecordsNothing) {
  models::Machine m = Wakeable("127.0.0.1", closed_.port(), "127.0.0.1");
  m.WakeTimeoutSeconds = 600;
  const int64_t machine = AddMachine(m);
  const int64_t pair = PushTo(machine);
  const int64_t job = NewJob(pair);
  Subscription sub = engine().SubscribeJob(job);
  BackgroundRun run(engine(), job, pair);
  ASSERT_EQ(NextEvent(sub), StatusEvent(job, "waking_up"));
  EXPECT_TRUE(engine().Cancel(job, pair, true));
  EXPECT_FALSE(run.Join());

  const models::Machine got =
      tidewell::testing::OkValue(models::MachineRepository(db()).GetByID(machine));
  // Giving up early says nothing about the machine, even if a probe had already gone unanswered,
  // so the row must not turn to offline.
  EXPECT_EQ(got.Status, "unknown");
  EXPECT_EQ(got.LastSeenAt, std::nullopt);
}

// Which machine is woken and whose key goes to ssh. Woken machines answer,
// so these cases also cover a wake-up followed by a normal run.
TEST_F(WakeTest, TargetMachineAndKey) {
  // A key that cannot be stored is reported as a failure and yields id 0, so the lambda can still
  // return a value.
  auto keyId = [&](const std::string& label) {
    auto id =
        models::SSHKeyRepository(db()).Create(label, data_ / (label + ".key"), "ssh-ed25519 x");
    EXPECT_TRUE(id);
    return id.value_or(0);
  };
  const int64_t sourceKey = keyId("source");
  const int64_t destKey = keyId("dest");
  // The woken machine answers on 127.0.0.1; the other one, on 127.0.0.2,
  // never does, so waking the wrong one fails the run.
  auto source = [&](bool isTarget) {
    models::Machine m = Wakeable(isTarget ? "127.0.0.1" : "127.0.0.2", open_.port(), "127.0.0.1");
    m.SSHKeyID = sourceKey;
    return AddMachine(m);
  };
  auto dest = [&](bool isTarget) {
    models::Machine m = Wakeable(isTarget ? "127.0.0.1" : "127.0.0.2", open_.port(), "127.0.0.1");
    m.SSHKeyID = destKey;
    return AddMachine(m);
  };
  // The server's own key is expected when no machine is the target, as in the last case, even
  // though its source machine has a key assigned.
  const std::string serverKey = cfg().SSHDir() + "/id_ed25519";
  struct Case {
    std::string name;
    std::string direction;
    bool sourceMachine, destMachine;
    std::string target;  // "source", "dest" or ""
  };
  const std::vector<Case> cases = {
      {"pull wakes the source", "pull", true, true, "source"},
      {"pull without source machine wakes the dest", "pull", false, true, "dest"},
      {"push wakes the dest", "push", true, true, "dest"},
      {"push from a machine to local wakes nothing", "push", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::SyncPair p;
    p.Direction = c.direction;
    p.SourcePath = "/from";
    p.DestPath = "/to";
    // Machines are added just for the sides that have one. Whichever is the target gets the
    // answering address, so waking the other would time out.
    if (c.sourceMachine) p.SourceMachineID = source(c.target == "source");
    if (c.destMachine) p.DestMachineID = dest(c.target == "dest");
    int64_t pair = AddPair(p);
    int64_t job = NewJob(pair);
    // Taken before the run, because packets sent in earlier cases are still among the records.
    size_t logCount = logs_.WithMsg("WoL magic packet sent").size();
    auto run = engine().Run({}, job, pair);
    ASSERT_TRUE(run) << run.error().message();

    auto sent = logs_.WithMsg("WoL magic packet sent");
    EXPECT_EQ(sent.size() - logCount, c.target.empty() ? 0u : 1u);
    std::string key = c.target == "source" ? data_ / "source.key"
                      : c.target == "dest" ? data_ / "dest.key"
                                           : serverKey;
    auto args = fake_.Args();
    ASSERT_GE(args.size(), 2u);
    // ssh dials the port of the machine on the remote side.
    EXPECT_EQ(args[1], RemoteShellCommand(key, cfg().SSHDir(), open_.port()));
    // Operands: machine sides as user@host:path, local ones as stored.
    std::string src =
        c.sourceMachine
            ? "tw@" + std::string(c.target == "source" ? "127.0.0.1" : "127.0.0.2") + ":/from"
            : "/from";
    std::string dst =
        c.destMachine ? "tw@" + std::string(c.target == "dest" ? "127.0.0.1" : "127.0.0.2") + ":/to"
                      : "/to";
    if (c.direction == "pull") std::swap(src, dst);
    EXPECT_EQ(args[args.size() - 2], src);
    EXPECT_EQ(args.back(), dst);
  }
}

}  // namespace
}  // namespace tidewell::syncengine::testing
