#!/usr/bin/env bash
# Compiles the libraries whose locking is annotated (common/mutex.h) with
# clang's thread-safety analysis, its findings as errors: a guarded member
# touched without its mutex, a REQUIRES function called without it, a lock
# not released. Only these libraries are compiled, without optimisation and
# without debug information, in build dir build-thread-safety.
#
#   scripts/check-thread-safety.sh          # every annotated library
#   scripts/check-thread-safety.sh db       # only tw_db
#
# Environment:
#   THREAD_SAFETY_BUILD_DIR build directory (default build-thread-safety)
#
# Ends with "thread-safety: N passed, N failed", one count per library;
# exits non-zero when a library failed.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/build-dir.sh
. "${root}/scripts/build-dir.sh"
build="${THREAD_SAFETY_BUILD_DIR:-${root}/build-thread-safety}"

libraries=("$@")
if ((${#libraries[@]} == 0)); then
  libraries=(common db syncengine notify metrics cron scheduler http auth)
fi

# clang 16, which scripts/install-deps.sh installs for the fuzz targets.
compiler=clang++-16
if ! command -v "${compiler}" >/dev/null 2>&1; then
  echo "thread-safety: ${compiler} is missing (Debian package clang-16)" >&2
  echo "thread-safety: 0 passed, 1 failed"
  exit 1
fi

# libstdc++ 12 offers <expected> only when __cpp_concepts reports C++20's
# final value, which clang 16 does not announce although it compiles the
# header (as in tests/fuzz/CMakeLists.txt).
flags="-Wno-macro-redefined -D__cpp_concepts=202002L -Wthread-safety -Werror=thread-safety"
if ! use_build_dir "${build}" "${root}" ||
  ! cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_CXX_COMPILER="${compiler}" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS="${flags}" \
  -DTIDEWELL_BUILD_TESTS=OFF -DTIDEWELL_WEB=OFF \
  >"${build}.configure.log" 2>&1; then
  cat "${build}.configure.log" >&2
  echo "thread-safety: 0 passed, 1 failed"
  exit 1
fi
rm -f "${build}.configure.log"

passed=0
failed=0
# Only the object files of each library: a library's verdict does not
# depend on the ones it links.
for name in "${libraries[@]}"; do
  mapfile -t objects < <(ninja -C "${build}" -t targets all |
    sed -n "s|^\(.*/CMakeFiles/tw_${name}\.dir/.*\.o\): .*|\1|p")
  if ((${#objects[@]} == 0)); then
    echo "thread-safety tw_${name}: no such library"
    failed=$((failed + 1))
  elif ninja -C "${build}" -k 0 -j"$(nproc)" "${objects[@]}"; then
    echo "thread-safety tw_${name}: ok"
    passed=$((passed + 1))
  else
    echo "thread-safety tw_${name}: FAILED"
    failed=$((failed + 1))
  fi
done
echo "thread-safety: ${passed} passed, ${failed} failed"
((failed == 0))
