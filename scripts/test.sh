#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test suite: the C++ suites through CTest, then the browser client's.
# Ends with one summary line; exits non-zero when anything failed.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/build-dir.sh
. "${root}/scripts/build-dir.sh"
cd "${root}"
build="${TIDEWELL_TEST_BUILD_DIR:-${root}/build-test}"
jobs="$(nproc)"
logs="$(mktemp -d)"
trap 'rm -rf "${logs}"' EXIT

passed=0
failed=0
broken=()  # suites or steps that failed

# record_suite NAME PASSED FAILED
record_suite() {
  passed=$((passed + $2))
  failed=$((failed + $3))
  if (($3 > 0)); then broken+=("$1"); fi
}

finish() {
  if ((${#broken[@]} > 0)); then
    echo "failed: ${broken[*]}"
  fi
  echo "summary: ${passed} passed, ${failed} failed"
  if ((failed > 0)); then exit 1; fi
  exit 0
}

if ! scripts/install-deps.sh --test; then
  record_suite install-deps 0 1
  finish
fi

# ---- C++: build and CTest ----
if ! use_build_dir "${build}" "${root}" || ! cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_WERROR=ON; then
  record_suite configure 0 1
  finish
fi
if ! cmake --build "${build}" -- -j"${jobs}"; then
  record_suite build 0 1
  finish
fi
ctest --test-dir "${build}" --output-on-failure --no-tests=error --timeout 600 -j"${jobs}" \
  2>&1 | tee "${logs}/ctest.log"
ctest_status=${PIPESTATUS[0]}
line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "${logs}/ctest.log" | tail -1)"
if [[ -n "${line}" ]]; then
  read -r total bad < <(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2 \1/' <<<"${line}")
  record_suite ctest $((total - bad)) "${bad}"
fi
if ((ctest_status != 0)) && [[ -z "${line}" || "${bad:-0}" == 0 ]]; then
  record_suite ctest 0 1
fi

# ---- Browser client (web/) ----
# The web client's suites go here: run them in web/ (`npm test`) and pass
# their counts to record_suite, e.g. `record_suite web "$passed_n" "$failed_n"`.

# record_counted NAME LOG STATUS PREFIX: takes the counts from the last line
# "PREFIX N passed, N failed" of LOG; a missing line or a failing exit status
# without failed tests counts as one failure.
record_counted() {
  local line p f
  line="$(grep -E "^$4[0-9]+ passed, [0-9]+ failed" "$2" | tail -1)"
  if [[ -z "${line}" ]]; then
    record_suite "$1" 0 1
    return
  fi
  read -r p f < <(sed -E "s/^$4([0-9]+) passed, ([0-9]+) failed.*/\1 \2/" <<<"${line}")
  record_suite "$1" "${p}" "${f}"
  if (($3 != 0 && f == 0)); then record_suite "$1" 0 1; fi
}

(cd web && { [[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error; } && npm test) 2>&1 | tee "${logs}/web.log"
record_counted web "${logs}/web.log" "${PIPESTATUS[0]}" 'vitest: '

TIDEWELL_BIN="${build}/tidewell" tests/e2e/run.sh 2>&1 | tee "${logs}/e2e.log"
record_counted e2e "${logs}/e2e.log" "${PIPESTATUS[0]}" 'e2e: '

# ---- Folder order of src/ (scripts/check-layout.sh) ----
scripts/check-layout.sh 2>&1 | tee "${logs}/layout.log"
record_counted layout "${logs}/layout.log" "${PIPESTATUS[0]}" 'layout: '

# ---- Lock annotations, checked by clang (scripts/check-thread-safety.sh) ----
scripts/check-thread-safety.sh 2>&1 | tee "${logs}/thread-safety.log"
record_counted thread-safety "${logs}/thread-safety.log" "${PIPESTATUS[0]}" 'thread-safety: '

# ---- The Debian package (tests/package), where dpkg-deb is present ----
# Packages the build above; installs and purges it only as root with CI=true.
if command -v dpkg-deb >/dev/null 2>&1; then
  TIDEWELL_PACKAGE_BUILD_DIR="${build}" tests/package/run.sh 2>&1 | tee "${logs}/package.log"
  record_counted package "${logs}/package.log" "${PIPESTATUS[0]}" 'package: '
fi

# ---- Sanitizers, fuzzing and stress (scripts/test-sanitizers.sh, scripts/fuzz.sh, tests/stress) ----
# Every C++ suite under AddressSanitizer + UndefinedBehaviorSanitizer, the
# concurrency suites under ThreadSanitizer, one bounded run of each fuzz
# target (FUZZ_SECONDS each, default 60), and the stress suite against the
# binary built above.
scripts/test-sanitizers.sh 2>&1 | tee "${logs}/sanitizers.log"
record_counted sanitizers "${logs}/sanitizers.log" "${PIPESTATUS[0]}" 'sanitizers: '

scripts/fuzz.sh 2>&1 | tee "${logs}/fuzz.log"
record_counted fuzz "${logs}/fuzz.log" "${PIPESTATUS[0]}" 'fuzz: '

TIDEWELL_BINARY="${build}/tidewell" tests/stress/run.sh 2>&1 | tee "${logs}/stress.log"
record_counted stress "${logs}/stress.log" "${PIPESTATUS[0]}" 'stress: '

finish
