// Runs with notifications on: a local sync pair copied through the engine
// with a webhook whose receiver answers each POST only after 5 s, beside
// the same run with no observer wired (the baseline); prints both times and
// the median of the rounds' ratios, which should stay at 1 (target <= 1.02).
//
//   notify_bench [rounds = 20] [files = 1000]
//
// Each round runs both sides, taking turns at going first, each into a
// fresh destination. The notifications pile up behind the sleeping
// receiver on their own queue; the run's end must not wait for them.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "notify/notifier.h"
#include "support/webhook_receiver.h"
#include "syncengine_bench_util.h"

namespace tidewell::bench {
namespace {

using namespace std::chrono_literals;

void MakeTree(const std::string& root, int files) {
  std::filesystem::create_directories(root);
  const std::string content(700, 'x');
  for (int i = 0; i < files; ++i) std::ofstream(root + "/file" + std::to_string(i)) << i << content;
}

int Run(int rounds, int files) {
  ScratchDir dir("");
  const std::string src = dir / "src";
  MakeTree(src, files);
  const LogToFile serverLog(dir / "server.log");

  testing::WebhookReceiver receiver;
  receiver.SetDelay(5s);
  Site site(dir / "data");
  config::NotifyConfig notifyCfg;
  notifyCfg.On = {"success", "failed", "cancelled"};
  notifyCfg.WebhookURL = receiver.Url();
  auto notifier = notify::Notifier::Create(*site.db, notifyCfg);
  if (!notifier) Die(notifier.error().message());

  auto runOnce = [&](bool notifications, int round) {
    site.engine->SetObserver(notifications ? notifier->get() : nullptr);
    const std::string dest = dir / ((notifications ? "on" : "off") + std::to_string(round));
    const double t = site.RunJob(site.AddLocalPair(src + "/", dest, "-a"));
    std::filesystem::remove_all(dest);
    return t;
  };
  runOnce(false, -1);  // warms the caches

  std::vector<double> on, off, ratios;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      on.push_back(runOnce(true, r));
      off.push_back(runOnce(false, r));
    } else {
      off.push_back(runOnce(false, r));
      on.push_back(runOnce(true, r));
    }
    ratios.push_back(on.back() / off.back());
  }
  site.engine->SetObserver(nullptr);
  (*notifier)->Shutdown(Clock::now() + notify::kShutdownGrace);

  std::printf("local copy of %d small files, %d rounds, webhook receiver answering after 5 s\n",
              files, rounds);
  std::printf("  notifications on   median %.3f s\n", Median(on));
  std::printf("  baseline: off      median %.3f s\n", Median(off));
  std::printf("  POSTs received while the runs went on: %zu\n", receiver.Requests().size());
  std::printf("ratio on/off = %.3f, median of the rounds' ratios (target <= 1.02)\n",
              Median(ratios));
  return 0;
}

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int files = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (rounds <= 0 || files <= 0) tidewell::bench::Die("usage: notify_bench [rounds] [files]");
  return tidewell::bench::Run(rounds, files);
}
