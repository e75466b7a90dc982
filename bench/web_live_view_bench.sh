#!/usr/bin/env bash
# Live job view in the browser: a fake rsync prints 100,000 lines as fast as
# it can while headless chromium shows the job screen of the real server;
# reports the longest task the page ran while the lines arrived (long-task
# API; target <= 100 ms) and the page's JS heap after the run, after a
# garbage collection (target < 50 MB). The baseline beside it is the same
# run with 1,000 lines: the ratios show how the page's cost grows with the
# length of the run. The browser tests run the same benchmark (it is one of
# their specs, tests/e2e/specs/live-view-bench.test.mjs).
#
#   bench/web_live_view_bench.sh [server binary]   (default: build-bench/tidewell, built)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# shellcheck source=bench/release_server.sh
source "${root}/bench/release_server.sh"

TIDEWELL_BIN="${binary}" "${root}/tests/e2e/run.sh" specs/live-view-bench.test.mjs |
  grep -E '^(baseline|live view|ratio)|^e2e: '
