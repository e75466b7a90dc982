// Notifications of the dead-man's switch: their body, summary and command
// variables, and their way through both channels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "notify/notifier.h"
#include "notify/payload.h"
#include "support/db_time.h"
#include "support/webhook_receiver.h"
#include "unit/syncengine/engine_fixture.h"

namespace tidewell::notify {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;
using tidewell::testing::At;
using tidewell::testing::Eventually;
using tidewell::testing::ReadFile;
using tidewell::testing::WebhookReceiver;

// Builds a notification about a pair instead of a job. Setting pairEvent is what makes it one; of
// the job, just the pair's id is filled in.
Notification PairNotice(std::string_view event, std::optional<Time> lastSuccess) {
  Notification n;
  n.job.SyncPairID = 7;
  n.pairName = "docs";
  n.pairEvent =
      PairEvent{.Event = std::string(event), .LastSuccess = lastSuccess, .StaleAfterHours = 26};
  return n;
}

TEST(PairEventPayloadTest, SummaryBodyAndVariables) {
  const Time last = At("2027-01-02 03:04:05");
  struct Case {
    std::string name;
    Notification n;
    std::string text;
  };
  // The expected texts cover both forms of the last success: a time in UTC, or the words for a
  // pair that has never succeeded. The recovered text leaves the 26 hours out, although the body
  // still carries them.
  const std::vector<Case> cases = {
      {"stale", PairNotice(kEventPairStale, last),
       "Tidewell: sync pair \"docs\" is stale: no success for 26 hours (last success "
       "2027-01-02T03:04:05Z)"},
      {"stale, never succeeded", PairNotice(kEventPairStale, std::nullopt),
       "Tidewell: sync pair \"docs\" is stale: no success for 26 hours (it has never "
       "succeeded)"},
      {"recovered", PairNotice(kEventPairRecovered, last),
       "Tidewell: sync pair \"docs\" has recovered (last success 2027-01-02T03:04:05Z)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SummaryLine(c.n), c.text);
    const Json body = Payload(c.n);
    // Collected in the order of the object, which is not alphabetical, so this also pins the order
    // in which the keys are written.
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_THAT(keys,
                ElementsAre("text", "event", "sync_pair", "last_success", "stale_after_hours"));
    EXPECT_EQ(body["text"], c.text);
    EXPECT_EQ(body["event"], c.n.pairEvent->Event);
    EXPECT_EQ(DumpJson(body["sync_pair"]), R"({"id":7,"name":"docs"})");
    // A missing last success is sent as an explicit null; the key itself stays in the body.
    EXPECT_EQ(body["last_success"],
              c.n.pairEvent->LastSuccess ? Json("2027-01-02T03:04:05Z") : Json(nullptr));
    EXPECT_EQ(body["stale_after_hours"], 26);
  }
  // Matches the full list in order, so a job variable slipping into a pair notification would fail
  // here.
  EXPECT_THAT(Variables(PairNotice(kEventPairStale, last)),
              ElementsAre(Pair("TIDEWELL_EVENT", "pair.stale"), Pair("TIDEWELL_SYNC_PAIR_ID", "7"),
                          Pair("TIDEWELL_SYNC_PAIR_NAME", "docs"),
                          Pair("TIDEWELL_LAST_SUCCESS", "2027-01-02T03:04:05Z")));
}

class PairEventNotifierTest : public syncengine::testing::EngineTest {};

TEST_F(PairEventNotifierTest, StaleAndRecoveredGoThroughBothChannelsWhateverOnSays) {
  WebhookReceiver receiver;
  const std::string out = data_ / "seen";
  // Appends with >>, as the script runs once for each of the two events and the file has to keep
  // both lines.
  const std::string script = data_.Write(
      "hook", "#!/bin/bash\necho \"$TIDEWELL_EVENT $TIDEWELL_SYNC_PAIR_NAME\" >> '" + out + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  config::NotifyConfig cfg;
  cfg.WebhookURL = receiver.Url();
  cfg.Command = {script};
  // With no status chosen, notifications of jobs would be held back; the events of a pair must
  // pass all the same.
  cfg.On = {};
  auto notifier = Notifier::Create(db(), cfg, {.queueCapacity = 10, .retryPauses = {10ms}});
  ASSERT_TRUE(notifier) << notifier.error().message();

  const scheduler::StaleReport report{
      .SyncPairID = 7, .Name = "docs", .LastSuccess = std::nullopt, .StaleAfterHours = 26};
  (*notifier)->PairStale(report);
  (*notifier)->PairRecovered(report);
  // Covers the webhook channel alone. The command runs on another thread, and the shutdown below
  // is what waits for it before its file is read.
  ASSERT_TRUE(Eventually([&] { return receiver.Requests().size() == 2; }));
  (*notifier)->Shutdown(std::chrono::steady_clock::now() + 10s);

  auto requests = receiver.Requests();
  // Both channels have to keep the order of the calls, stale before recovered.
  EXPECT_EQ(Json::parse(requests[0].body)["event"], "pair.stale");
  EXPECT_EQ(Json::parse(requests[1].body)["event"], "pair.recovered");
  EXPECT_EQ(ReadFile(out), "pair.stale docs\npair.recovered docs\n");
}

}  // namespace
}  // namespace tidewell::notify
