// Advice for cron expressions that the server's parser refuses.
//
// The parser's own error says what is wrong; these hints say what the
// operator most likely meant, for the mistakes people make with crontab
// habits: names (MON, JAN), a seconds field, shorthands (@daily), 7 for
// Sunday, Quartz characters (? L W #), or an expression that the shell split
// into several arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tidewell::ctl {

// One line of advice each, without a "hint:" prefix; empty when no rule
// applies. Rules apply also to expressions the parser accepts but misreads
// ("mon-fri" counts as 0-0, a 7 in "5-7" is left out). A suggested
// expression is only offered when the server's parser accepts it.
std::vector<std::string> CronHints(std::string_view expr);

}  // namespace tidewell::ctl
