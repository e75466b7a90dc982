// What the commands share: the database of the configured data directory,
// ids and sync pairs named on the command line, and the refusal of a cron
// expression with its hints.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "ctl/command.h"
#include "ctl/database.h"
#include "db/db.h"
#include "models/syncpair.h"
#include "scheduler/cron.h"

namespace tidewell::ctl {

// Loads the configuration and opens its database.
Result<std::unique_ptr<db::DB>> OpenFor(const Invocation& inv, Missing missing = Missing::kRefuse);

// A positive decimal id, or none.
std::optional<int64_t> ParseId(std::string_view text);

// The sync pair with the id `text` names, else the one whose name is exactly
// `text`. Fails when none or several match.
Result<models::SyncPair> FindPair(db::DB& db, std::string_view text);

// `text` parsed by the server's own parser. On failure the parser's error and
// the hints for it are printed, and the result is empty; so it is when the
// parser accepts an expression that a hint applies to (it would not run
// when it seems to).
std::optional<scheduler::CronExpr> ParseCronOrExplain(std::string_view text);

}  // namespace tidewell::ctl
