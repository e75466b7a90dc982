#!/usr/bin/env bash
# Browser tests: installs what they need (playwright-core from the lock file,
# Debian's chromium when missing) and runs them against the server binary
# ($TIDEWELL_BIN, default build/tidewell). Screenshots, the server logs and
# the live-view benchmark's figures go to tests/e2e/output/; with
# TIDEWELL_E2E_UPDATE_DOCS=1 the screenshots the READMEs show are also
# written to web/docs/screenshots/.
#
#   tests/e2e/run.sh [spec file...]   (default: every file in specs/)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
TIDEWELL_BIN="${TIDEWELL_BIN:-$repo/build/tidewell}"
# The tests run from this folder: a relative path is taken from the caller's.
[[ "$TIDEWELL_BIN" = /* ]] || TIDEWELL_BIN="$PWD/$TIDEWELL_BIN"
export TIDEWELL_BIN

if [ ! -x "$TIDEWELL_BIN" ]; then
  echo "e2e: server binary $TIDEWELL_BIN not found; build it first or set TIDEWELL_BIN" >&2
  exit 1
fi

if [ -z "${TIDEWELL_E2E_CHROMIUM:-}" ] && ! command -v chromium >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium >/dev/null
  else
    echo "e2e: chromium is missing; install Debian's chromium package (sudo apt-get install chromium)" >&2
    exit 1
  fi
fi

for tool in rsync python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "e2e: $tool is required" >&2; exit 1; }
done

cd "$here"
npm ci --no-audit --no-fund --loglevel=error
rm -rf output
mkdir -p output

set +e
node --test --test-concurrency=1 --test-reporter=spec "${@:-specs/}" 2>&1 | tee output/e2e.log
status=${PIPESTATUS[0]}
set -e
passed="$(sed -n 's/^ℹ pass \([0-9][0-9]*\)$/\1/p' output/e2e.log | tail -1)"
failed="$(sed -n 's/^ℹ fail \([0-9][0-9]*\)$/\1/p' output/e2e.log | tail -1)"
if [ -z "$failed" ] || { [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; }; then
  failed=$((${failed:-0} + 1))
fi
echo "e2e: ${passed:-0} passed, ${failed} failed"
exit "$status"
