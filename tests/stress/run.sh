#!/usr/bin/env bash
# The stress suite: crash safety, a full disk, slow clients, oversized and
# invalid requests, a bounded load run, against the real server binary on
# 127.0.0.1.
#
#   tests/stress/run.sh                          # builds build-stress first
#   TIDEWELL_BINARY=build-test/tidewell tests/stress/run.sh
#   tests/stress/run.sh test_crash               # one module (or Class.test)
#
# Needs python3 (standard library only) and wrk. The disk-full test mounts a
# tmpfs and is skipped, saying so, where that is not permitted; the load test
# is skipped, saying so, without wrk. The whole suite
# stops itself after STRESS_TIMEOUT seconds (default 600).
# Ends with "stress: N passed, N failed, N skipped".
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/build-dir.sh
. "${root}/scripts/build-dir.sh"
if [[ -z "${TIDEWELL_BINARY:-}" ]]; then
  build="${root}/build-stress"
  if ! use_build_dir "${build}" "${root}" ||
    ! cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTIDEWELL_BUILD_TESTS=OFF -DTIDEWELL_WEB=OFF >"${build}.configure.log" 2>&1; then
    cat "${build}.configure.log" >&2
    echo "stress: 0 passed, 1 failed, 0 skipped"
    exit 1
  fi
  rm -f "${build}.configure.log"
  if ! cmake --build "${build}" --target tidewell -- -j"$(nproc)"; then
    echo "stress: 0 passed, 1 failed, 0 skipped"
    exit 1
  fi
  export TIDEWELL_BINARY="${build}/tidewell"
fi

timeout --kill-after=10 "${STRESS_TIMEOUT:-600}" \
  python3 -B -X dev -W ignore::ResourceWarning "${root}/tests/stress/main.py" "$@"
status=$?
if ((status == 124 || status == 137)); then
  echo "stress: 0 passed, 1 failed, 0 skipped (stopped after ${STRESS_TIMEOUT:-600} s)"
fi
exit "${status}"
