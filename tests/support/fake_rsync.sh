#!/bin/bash
# Stand-in for rsync in tests, installed as "rsync" first on PATH.
#
# Records its arguments NUL-separated in <its dir>/args, then runs the test's
# scenario <its dir>/scenario.sh (bash, with the helpers below and the
# original arguments as "$@"). Exits 0 unless the scenario exits otherwise.
here=$(cd "$(dirname "$0")" && pwd)
printf '%s\0' "$@" > "$here/args"

# out TEXT / err TEXT: one write of TEXT (printf %b escapes) to the stream.
# The coreutils printf writes it at once; bash's own printf would write line
# by line.
out() { env printf '%b' "$1"; }
err() { env printf '%b' "$1" >&2; }

# await_lines FILE N: returns once FILE holds at least N lines. The test
# appends to FILE as it receives entries, so the next write becomes a read
# block of its own.
await_lines() {
  while [ "$(wc -l < "$1" 2>/dev/null || echo 0)" -lt "$2" ]; do
    sleep 0.002
  done
}

# wait_for NAME: returns once <its dir>/NAME exists (the test's Release).
wait_for() {
  while [ ! -e "$here/$1" ]; do
    sleep 0.002
  done
}

. "$here/scenario.sh"
exit 0
