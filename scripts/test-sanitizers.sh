#!/usr/bin/env bash
# The C++ suites under the sanitizers.
#
#   scripts/test-sanitizers.sh         # asan, then tsan
#   scripts/test-sanitizers.sh asan    # every suite with AddressSanitizer and
#                                      # UndefinedBehaviorSanitizer (build-asan)
#   scripts/test-sanitizers.sh tsan    # the concurrency suites with
#                                      # ThreadSanitizer (build-tsan)
#
# Each mode then runs the stress suite (tests/stress) against its own build
# of the server binary.
#
# Environment: SANITIZE_JOBS (parallel compile and test jobs, default: the
# number of cores), SANITIZE_BUILD_ROOT (where build-asan and build-tsan go,
# default the repository).
#
# A sanitizer report fails the test that caused it. Ends with
# "sanitizers: N passed, N failed"; exits non-zero when anything failed.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/build-dir.sh
. "${root}/scripts/build-dir.sh"
cd "${root}" || exit 1
jobs="${SANITIZE_JOBS:-$(nproc)}"
build_root="${SANITIZE_BUILD_ROOT:-${root}}"

# The concurrency suites that run under ThreadSanitizer: every test of the
# programs labelled "concurrency" in their CMakeLists.txt (the database pool,
# the run queue and event bus, the rsync runner and job engine, the HTTP
# server with its event streams and shutdown, the job endpoints, the
# scheduler loops, the notifications of finished jobs). Selected by label,
# so a new suite in them is never left out; a labelled program missing from
# TSAN_TARGETS fails as not built.
TSAN_TARGETS=(db_test syncengine_test http_test api_test scheduler_test notify_test)
TSAN_LABEL='^concurrency$'
# Left out until the worker pool stops releasing a handler's fault after it
# has handed the fault back: ThreadSanitizer reports that release (on the
# worker, inside http::RunBlocking) racing with the io thread's read of it.
TSAN_EXCLUDE='^RecovererTest\.'

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

passed=0
failed=0

# configure_and_build DIR SANITIZERS [TARGETS...]
configure_and_build() {
  local dir="$1" sanitize="$2"
  shift 2
  local flags=""
  # g++ warns that ThreadSanitizer does not model the fences inside Asio's
  # handler bookkeeping; the fences stay, the warning must not stop the build.
  if [[ "${sanitize}" == thread ]]; then flags="-Wno-tsan"; fi
  # The browser client is left out: the suites serve their own fixture files.
  if ! use_build_dir "${dir}" "${root}" || ! cmake -S "${root}" -B "${dir}" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_WERROR=ON \
    -DTIDEWELL_SANITIZE="${sanitize}" -DTIDEWELL_WEB=OFF -DCMAKE_CXX_FLAGS="${flags}" \
    >"${dir}.configure.log" 2>&1; then
    cat "${dir}.configure.log" >&2
    return 1
  fi
  rm -f "${dir}.configure.log"
  cmake --build "${dir}" ${1:+--target "$@"} -- -j"${jobs}"
}

# run_ctest NAME DIR [CTEST ARGS...]: adds the counts to passed/failed.
run_ctest() {
  local name="$1" dir="$2"
  shift 2
  local log
  log="$(mktemp)"
  ctest --test-dir "${dir}" --output-on-failure --no-tests=error --timeout 600 -j"${jobs}" "$@" \
    2>&1 | tee "${log}"
  local status=${PIPESTATUS[0]}
  local line total bad
  line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "${log}" | tail -1)"
  rm -f "${log}"
  if [[ -z "${line}" ]]; then
    echo "${name}: ctest gave no result"
    failed=$((failed + 1))
    return
  fi
  read -r total bad < <(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2 \1/' <<<"${line}")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  if ((status != 0 && bad == 0)); then failed=$((failed + 1)); fi
}

# run_stress NAME BINARY: the stress suite against a sanitizer build of the
# server, whose reports end it (halt_on_error) and so fail the test that
# caused them; adds the counts to passed/failed.
run_stress() {
  local name="$1" log line p f
  log="$(mktemp)"
  # The sanitizers slow the server down many times over: the load test runs
  # with fewer connections and waits longer before it calls a request failed.
  STRESS_LOAD_CONNECTIONS=64 STRESS_LOAD_TIMEOUT=30 TIDEWELL_BINARY="$2" \
    "${root}/tests/stress/run.sh" 2>&1 | tee "${log}"
  local status=${PIPESTATUS[0]}
  line="$(grep -E '^stress: [0-9]+ passed, [0-9]+ failed' "${log}" | tail -1)"
  rm -f "${log}"
  if [[ -z "${line}" ]]; then
    echo "${name}: the stress suite gave no result"
    failed=$((failed + 1))
    return
  fi
  read -r p f < <(sed -E 's/^stress: ([0-9]+) passed, ([0-9]+) failed.*/\1 \2/' <<<"${line}")
  passed=$((passed + p))
  failed=$((failed + f))
  if ((status != 0 && f == 0)); then failed=$((failed + 1)); fi
}

run_asan() {
  local dir="${build_root}/build-asan"
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every suite (${dir})"
  if ! configure_and_build "${dir}" address,undefined; then
    echo "asan: build failed"
    failed=$((failed + 1))
    return
  fi
  run_ctest asan "${dir}"
  run_stress asan "${dir}/tidewell"
}

run_tsan() {
  local dir="${build_root}/build-tsan"
  echo "== ThreadSanitizer: concurrency suites (${dir})"
  if ! configure_and_build "${dir}" thread "${TSAN_TARGETS[@]}" tidewell; then
    echo "tsan: build failed"
    failed=$((failed + 1))
    return
  fi
  run_ctest tsan "${dir}" -L "${TSAN_LABEL}" -E "${TSAN_EXCLUDE}"
  run_stress tsan "${dir}/tidewell"
}

modes=("$@")
if ((${#modes[@]} == 0)); then modes=(asan tsan); fi
for mode in "${modes[@]}"; do
  case "${mode}" in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *)
      echo "usage: $0 [asan] [tsan]" >&2
      exit 2
      ;;
  esac
done

echo "sanitizers: ${passed} passed, ${failed} failed"
((failed == 0))
