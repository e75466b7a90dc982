#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every source file
# under src/, one process per core, and prints each finding once (a header's
# finding is reported by every file that includes it).
#
#   scripts/tidy.sh              # compile database in build-tidy
#   scripts/tidy.sh build-mine   # or in this one (relative to the repository)
#
# Uses clang-tidy-16 (installed through apt-get when missing): version 14
# cannot parse libstdc++ 12's <expected>. Ends with
# "tidy: N files, N warnings"; exits non-zero when there are findings or a
# file could not be analysed.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/build-dir.sh
. "${root}/scripts/build-dir.sh"
cd "${root}" || exit 1
build="${1:-build-tidy}"
tidy=clang-tidy-16
logs="$(mktemp -d)"
trap 'rm -rf "${logs}"' EXIT

if ! command -v "${tidy}" >/dev/null 2>&1; then
  sudo=()
  if [[ "$(id -u)" != 0 ]]; then sudo=(sudo); fi
  install=("${sudo[@]}" apt-get install -y -qq --no-install-recommends "${tidy}")
  if ! "${install[@]}" >/dev/null 2>&1; then
    "${sudo[@]}" apt-get update -qq >/dev/null &&
      "${install[@]}" >/dev/null
  fi
  if ! command -v "${tidy}" >/dev/null 2>&1; then
    echo "tidy: could not install ${tidy}" >&2
    echo "tidy: 0 files, 0 warnings"
    exit 1
  fi
fi

# Only the compile database is needed: no source under src/ includes a
# generated header.
if ! use_build_dir "${build}" "${root}" ||
  ! cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_WERROR=ON \
  >"${logs}/configure.log" 2>&1; then
  cat "${logs}/configure.log" >&2
  echo "tidy: 0 files, 0 warnings"
  exit 1
fi

# One log per source file so that parallel runs do not interleave. clang 16
# calls C++23 c++2b, libstdc++ 12 offers <expected> only to a compiler
# announcing the concepts level g++ 12 does, and the compile commands carry
# warning options of g++'s own that clang does not know.
analyse() {
  local log="${TIDY_LOGS}/${1//\//_}.log"
  if ! "${TIDY}" -p "${TIDY_BUILD}" --quiet \
    --extra-arg=-std=c++2b \
    --extra-arg=-Wno-builtin-macro-redefined \
    --extra-arg=-Wno-macro-redefined \
    --extra-arg=-Wno-unknown-warning-option \
    --extra-arg=-D__cpp_concepts=202002L \
    "$1" >"${log}" 2>&1; then
    echo "${1}: clang-tidy failed" >>"${log}"
  fi
}
export -f analyse
export TIDY="${tidy}" TIDY_BUILD="${build}" TIDY_LOGS="${logs}"

mapfile -t files < <(find src -name '*.cpp' | sort)
printf '%s\0' "${files[@]}" | xargs -0 -P"$(nproc)" -n1 bash -c 'analyse "$1"' _

# A finding starts with "path:line:col: warning|error:" and runs until the
# next one; notes and source excerpts belong to it. Print each finding once,
# paths relative to the repository, and count them.
warnings="$(
  for f in "${files[@]}"; do cat "${logs}/${f//\//_}.log"; done |
    sed "s|^${root}/||" |
    awk -v counted="${logs}/count" '
      /^[^ ]+:[0-9]+:[0-9]+: (warning|error): / { keep = !seen[$0]++; n += keep }
      /^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$/ { next }
      /^Suppressed [0-9]+ warnings/ || /^Use -header-filter=/ { next }
      keep || /: clang-tidy failed$/ { print }
      END { print n + 0 > counted }
    '
)"
[[ -n "${warnings}" ]] && echo "${warnings}"
count="$(cat "${logs}/count")"
failed="$(grep -c ': clang-tidy failed$' <<<"${warnings}")"
echo "tidy: ${#files[@]} files, ${count} warnings"
if ((count > 0 || failed > 0)); then exit 1; fi
exit 0
