#!/usr/bin/env bash
# Installs what is missing and builds the release build in build/ (no test
# suites), quietly unless configuring fails. Arguments go to `cmake --build`,
# e.g. `--target tidewell`; without any, everything is built.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/build-dir.sh
. "${root}/scripts/build-dir.sh"
cd "${root}"

scripts/install-deps.sh

build="${root}/build"
configure_log="$(mktemp)"
if ! use_build_dir "${build}" "${root}" || ! cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_BUILD_TESTS=OFF \
  >"${configure_log}" 2>&1; then
  cat "${configure_log}" >&2
  rm -f "${configure_log}"
  exit 1
fi
rm -f "${configure_log}"
cmake --build "${build}" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$@"
