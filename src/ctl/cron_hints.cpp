/*
 * Explains common mistakes in a cron expression and, where it can, suggests a corrected one.
 * CronHints splits the text into fields and settles an empty expression, an '@' shorthand or a
 * wrong number of fields with one hint. Five fields go through three helpers that each may append
 * to the same list, so several hints or none can come back. Corrections worked out from the user's
 * own fields are offered only if the scheduler's parser accepts them.
 */
#include "ctl/cron_hints.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ranges>
#include <sstream>

#include "scheduler/cron.h"

namespace tidewell::ctl {
namespace {

constexpr std::string_view kFieldOrder = "minute hour day-of-month month day-of-week";

// `word` must be in lower case, since CronHints lowers the user's word before comparing.
struct Shorthand {
  std::string_view word, expr;
};
constexpr std::array kShorthands = {
    Shorthand{"@yearly", "0 0 1 1 *"},  Shorthand{"@annually", "0 0 1 1 *"},
    Shorthand{"@monthly", "0 0 1 * *"}, Shorthand{"@weekly", "0 0 * * 0"},
    Shorthand{"@daily", "0 0 * * *"},   Shorthand{"@midnight", "0 0 * * *"},
    Shorthand{"@hourly", "0 * * * *"},
};

// Index = the number the field uses for the name.
constexpr std::array<std::string_view, 7> kDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
// The empty first entry shifts the names so that "jan" has index 1, the number a month field uses.
constexpr std::array<std::string_view, 13> kMonths = {
    "", "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// Splits at runs of blanks, so Join(Fields(x)) also brings the spacing down to single blanks.
std::vector<std::string> Fields(std::string_view expr) {
  std::vector<std::string> out;
  std::istringstream in{std::string(expr)};
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

std::string Join(const std::vector<std::string>& fields) {
  std::string out;
  for (const auto& f : fields) out += (out.empty() ? "" : " ") + f;
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `field` with each run of letters that is one of `names` (any case) replaced
// by its index; `replaced` tells whether anything changed.
template <size_t N>
std::string ReplaceNames(std::string_view field, const std::array<std::string_view, N>& names,
                         bool& replaced) {
  std::string out;
  for (size_t i = 0; i < field.size();) {
    if (!std::isalpha(static_cast<unsigned char>(field[i]))) {
      out += field[i++];
      continue;
    }
    size_t end = i;
    while (end < field.size() && std::isalpha(static_cast<unsigned char>(field[end]))) ++end;
    const std::string word = Lower(field.substr(i, end - i));
    // The whole run of letters must match: "MON-FRI" becomes "1-5", but "monday" stays as it is
    // because it is not in the list.
    auto it = std::find(names.begin(), names.end(), word);
    if (!word.empty() && it != names.end()) {
      out += std::to_string(it - names.begin());
      replaced = true;
    } else {
      out += field.substr(i, end - i);
    }
    i = end;
  }
  return out;
}

// Asks the scheduler's own parser, so a suggestion cannot drift from what the scheduler accepts.
bool Parses(const std::string& expr) { return scheduler::ParseCron(expr).has_value(); }

std::string Try(const std::string& expr) { return "try '" + expr + "'"; }

// Takes the fields by value because it rewrites them, and needs all five. Months are replaced only
// in the fourth field and days only in the fifth: "0 3 * * MON-FRI" leads to '0 3 * * 1-5'.
void NameHints(std::vector<std::string> fields, std::vector<std::string>& out) {
  bool replaced = false;
  fields[3] = ReplaceNames(fields[3], kMonths, replaced);
  fields[4] = ReplaceNames(fields[4], kDays, replaced);
  if (!replaced) return;
  std::string hint =
      "names are not accepted: days of week are 0-6 with 0 = Sunday (MON = 1), months are 1-12 "
      "(JAN = 1)";
  if (const std::string suggestion = Join(fields); Parses(suggestion)) {
    hint += "; " + Try(suggestion);
  }
  out.push_back(hint);
}

void DayOfWeekHints(const std::string& field, std::vector<std::string>& out) {
  for (auto part : field | std::views::split(',')) {
    std::string_view element(part.begin(), part.end());
    element = element.substr(0, element.find('/'));
    const size_t dash = element.find('-');
    for (std::string_view value :
         {element.substr(0, dash),
          dash == std::string_view::npos ? std::string_view() : element.substr(dash + 1)}) {
      // Both ends of a range are compared as whole values: "1-5,6-7/2" is split into "1-5" and
      // "6-7", and the 7 is found in the second. Returning at once gives the hint a single time
      // however many sevens there are.
      if (value == "7") {
        out.emplace_back("Sunday is 0, not 7: days of week are 0-6");
        return;
      }
    }
  }
}

void QuartzHints(const std::vector<std::string>& fields, std::vector<std::string>& out) {
  const std::string joined = Join(fields);
  if (joined.find_first_of("?LW#") == std::string::npos) return;
  std::string hint = "the characters ? L W # are not supported";
  std::string starred = joined;
  std::replace(starred.begin(), starred.end(), '?', '*');
  // The comparison shows whether there was a '?' at all: "0 0 ? * 1" can yield '0 0 * * 1', while
  // an expression with only '#' gets the plain hint.
  if (starred != joined && Parses(starred)) hint += "; '?' is written '*': " + Try(starred);
  out.push_back(hint);
}

}  // namespace

std::vector<std::string> CronHints(std::string_view expr) {
  std::vector<std::string> out;
  const std::vector<std::string> fields = Fields(expr);
  if (fields.empty()) {
    out.push_back("the expression is empty: give its five fields (" + std::string(kFieldOrder) +
                  ") as one quoted argument, such as '0 3 * * *'");
    return out;
  }
  if (fields.size() == 1 && fields[0].starts_with('@')) {
    // The lookup ignores case but the hint quotes the user's own spelling: "@Daily" is found as
    // "@daily" and answered with '0 0 * * *'.
    const std::string word = Lower(fields[0]);
    auto it = std::find_if(kShorthands.begin(), kShorthands.end(),
                           [&](const Shorthand& s) { return s.word == word; });
    if (it != kShorthands.end()) {
      out.push_back("shorthands such as " + fields[0] + " are not accepted; write '" +
                    std::string(it->expr) + "'");
    } else {
      out.push_back("shorthands such as " + fields[0] +
                    " are not accepted; write five fields: " + std::string(kFieldOrder));
    }
    return out;
  }
  if (fields.size() == 6) {
    std::string hint = "six fields: a seconds field or a year is not accepted; write five: " +
                       std::string(kFieldOrder);
    const std::vector<std::string> rest(fields.begin() + 1, fields.end());
    // Only a seconds field of "0" can be dropped without changing the meaning: "0 0 3 * * 1"
    // becomes '0 3 * * 1'. A value such as "30" has no equal in five fields, so it gets no
    // suggestion.
    if (fields[0] == "0" && Parses(Join(rest))) hint += "; without the seconds, " + Try(Join(rest));
    out.push_back(hint);
    return out;
  }
  // The helpers below index the fourth and fifth fields directly and rely on this check.
  if (fields.size() != 5) {
    out.push_back("five fields are needed: " + std::string(kFieldOrder));
    return out;
  }
  NameHints(fields, out);
  DayOfWeekHints(fields[4], out);
  QuartzHints(fields, out);
  return out;
}

}  // namespace tidewell::ctl
