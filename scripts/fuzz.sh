#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, build dir build-fuzz) and runs each one for a
# bounded time, starting from its committed seed corpus.
#
#   scripts/fuzz.sh                 # every target, FUZZ_SECONDS each
#   scripts/fuzz.sh cron mac        # only these targets
#
# Environment:
#   FUZZ_SECONDS   run time of each target (default 60)
#   FUZZ_JOBS      targets run at the same time (default: number of cores)
#   FUZZ_BUILD_DIR build directory (default build-fuzz)
#
# New inputs found during a run stay in <build>/corpus/<name>; a failing
# input is kept as <build>/artifacts/<name>/crash-* and its log printed.
# Ends with "fuzz: N passed, N failed"; exits non-zero when a target failed.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/build-dir.sh
. "${root}/scripts/build-dir.sh"
build="${FUZZ_BUILD_DIR:-${root}/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-$(nproc)}"

# The newest clang whose libstdc++ <expected> workaround is known to build
# the code base (see tests/fuzz/CMakeLists.txt).
compiler=""
for c in clang++-16 clang++-15; do
  if command -v "${c}" >/dev/null 2>&1; then
    compiler="${c}"
    break
  fi
done
if [[ -z "${compiler}" ]]; then
  echo "fuzz: clang++-16 is missing (Debian packages clang-16 libclang-rt-16-dev)" >&2
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi
# Reports name files and lines through llvm-symbolizer when it is there
# (Debian package llvm-16), else through binutils' addr2line.
llvm_bin="/usr/lib/llvm-${compiler#clang++-}/bin"
if [[ -x "${llvm_bin}/llvm-symbolizer" ]]; then
  export ASAN_SYMBOLIZER_PATH="${llvm_bin}/llvm-symbolizer"
elif command -v addr2line >/dev/null 2>&1; then
  export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v addr2line)}"
fi

if ! use_build_dir "${build}" "${root}/tests/fuzz" ||
  ! cmake -S "${root}/tests/fuzz" -B "${build}" -G Ninja -DCMAKE_CXX_COMPILER="${compiler}" \
  >"${build}.configure.log" 2>&1; then
  cat "${build}.configure.log" >&2
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi
rm -f "${build}.configure.log"
if ! cmake --build "${build}" -- -j"$(nproc)"; then
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "${root}"/tests/fuzz/*_fuzz.cpp; do
    name="$(basename "${f}" _fuzz.cpp)"
    targets+=("${name}")
  done
fi

# Largest input per target: file-shaped inputs get room, short texts less.
max_len() {
  case "$1" in
    config | privatekey | api_bodies) echo 8192 ;;
    *) echo 1024 ;;
  esac
}

# run_target NAME: one bounded run; its log is <build>/logs/NAME.log.
run_target() {
  local name="$1" corpus="${build}/corpus/$1" artifacts="${build}/artifacts/$1"
  local scratch
  mkdir -p "${corpus}" "${artifacts}" "${build}/logs"
  scratch="$(mktemp -d)"
  TMPDIR="${scratch}" "${build}/${name}_fuzz" \
    -max_total_time="${seconds}" -max_len="$(max_len "${name}")" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="${artifacts}/" \
    "${corpus}" "${root}/tests/fuzz/corpus/${name}" \
    >"${build}/logs/${name}.log" 2>&1
  local status=$?
  rm -rf "${scratch}"
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "${build}/logs/${name}.log")"
  if ((status == 0)); then
    echo "fuzz ${name}: ok, ${runs:-0} inputs in ${seconds} s"
  else
    echo "fuzz ${name}: FAILED (exit ${status}); input kept in ${artifacts}"
    grep -E -A30 'ERROR:|runtime error|deadly signal' "${build}/logs/${name}.log" | head -60
  fi
  return "${status}"
}
export -f run_target max_len
export build seconds root

results="$(mktemp)"
trap 'rm -f "${results}"' EXIT
printf '%s\n' "${targets[@]}" |
  xargs -P "${jobs}" -I{} bash -c 'run_target "$1"' _ {} | tee "${results}"

passed="$(grep -c ': ok,' "${results}")"
failed=$((${#targets[@]} - passed))
echo "fuzz: ${passed} passed, ${failed} failed"
((failed == 0))
