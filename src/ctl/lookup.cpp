/*
 * Turns what the operator typed into what the commands work on: an open database, a positive id, a
 * sync pair or a parsed cron expression. The first three hand failures back to the caller, while a
 * refused cron expression is explained on standard error at once and comes back empty.
 */
#include "ctl/lookup.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "ctl/cron_hints.h"

namespace tidewell::ctl {

Result<std::unique_ptr<db::DB>> OpenFor(const Invocation& inv, Missing missing) {
  auto cfg = inv.LoadConfig();
  if (!cfg) return Fail(cfg.error());
  return OpenServerDatabase(*cfg, missing);
}

std::optional<int64_t> ParseId(std::string_view text) {
  int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text must be the number: "12x" stops early and is refused, as are "+5", " 5", "0",
  // "-3" and a value too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

Result<models::SyncPair> FindPair(db::DB& db, std::string_view text) {
  const models::SyncPairRepository pairs(db);
  // An id wins over a name. A pair named "12" is found by that name only when no pair has the id
  // 12; any error other than a missing row ends the search.
  if (auto id = ParseId(text)) {
    auto pair = pairs.GetByID(*id);
    if (pair) return pair;
    if (!pair.error().is(db::kNoRows)) return Fail(pair.error());
  }
  auto all = pairs.GetAll();
  if (!all) return Fail(Error::wrap("reading sync pairs", all.error()));
  std::vector<models::SyncPair> named;
  for (auto& p : *all) {
    if (p.Name == text) named.push_back(std::move(p));
  }
  if (named.size() == 1) return std::move(named.front());
  if (named.empty()) {
    return Fail("no sync pair with the id or name \"" + std::string(text) + "\"");
  }
  std::string ids;
  for (const auto& p : named) ids += (ids.empty() ? "" : ", ") + std::to_string(p.ID);
  return Fail("several sync pairs are named \"" + std::string(text) + "\" (ids " + ids +
              "); name one by its id");
}

std::optional<scheduler::CronExpr> ParseCronOrExplain(std::string_view text) {
  auto expr = scheduler::ParseCron(text);
  const std::vector<std::string> hints = CronHints(text);
  if (expr && hints.empty()) return std::move(*expr);
  // The view need not end in a null character, so it is printed with an explicit length, which
  // printf takes as an int.
  const int n = static_cast<int>(text.size());
  if (expr) {
    // The parser takes names in ranges as 0 and leaves a 7 out: "mon-fri"
    // would run on Sundays only.
    std::fprintf(stderr,
                 "tidewellctl: refusing cron expression \"%.*s\": the server's parser accepts it "
                 "but does not read it as it is written\n",
                 n, text.data());
  } else {
    std::fprintf(stderr, "tidewellctl: invalid cron expression \"%.*s\": %s\n", n, text.data(),
                 expr.error().message().c_str());
  }
  for (const auto& hint : hints) std::fprintf(stderr, "hint: %s\n", hint.c_str());
  return std::nullopt;
}

}  // namespace tidewell::ctl
