# Reporting for the package test: one line per check, and the counts that
# scripts/test.sh reads ("package: N passed, N failed, N skipped").
# shellcheck shell=bash

passed=0
failed=0
skipped=0

pass() {
  passed=$((passed + 1))
  echo "ok      $1"
}

# fail NAME [DETAIL...]
fail() {
  failed=$((failed + 1))
  echo "FAILED  $1"
  shift
  local line
  for line in "$@"; do echo "        ${line}"; done
}

skip() {
  skipped=$((skipped + 1))
  echo "skipped $1: $2"
}

# check NAME COMMAND...: passes when COMMAND succeeds. Its standard output
# is dropped; what it says on standard error shows.
check() {
  local name="$1"
  shift
  if "$@" >/dev/null; then pass "${name}"; else fail "${name}" "command failed: $*"; fi
}

# check_not NAME COMMAND...: passes when COMMAND fails.
check_not() {
  local name="$1"
  shift
  if "$@" >/dev/null; then fail "${name}" "command succeeded: $*"; else pass "${name}"; fi
}

# expect_eq NAME GOT WANT: texts of several lines are shown as a diff.
expect_eq() {
  if [[ "$2" == "$3" ]]; then
    pass "$1"
  elif [[ "$2$3" == *$'\n'* ]]; then
    local diff
    diff="$(diff <(printf '%s\n' "$3") <(printf '%s\n' "$2"))"
    fail "$1" "differences (< wanted, > got):" "${diff//$'\n'/$'\n'        }"
  else
    fail "$1" "got:  $2" "want: $3"
  fi
}

report() {
  echo "package: ${passed} passed, ${failed} failed, ${skipped} skipped"
  ((failed == 0))
}
