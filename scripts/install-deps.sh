#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tidewell
# need. Quiet, and without touching apt, when everything is there already.
#
#   scripts/install-deps.sh          # build and run
#   scripts/install-deps.sh --test   # also what the test suites need
set -euo pipefail

# The one list of packages. Add yours to the group it belongs to.
BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libboost1.81-dev nlohmann-json3-dev libyaml-cpp-dev libre2-dev
  libsqlite3-dev libssl-dev libcrypt-dev
)
RUN_PACKAGES=(
  rsync openssh-client
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  sqlite3 openssh-server
  chromium
  clang-16 libclang-rt-16-dev python3 wrk
  adduser shellcheck systemd
)
# Node and npm build the browser client. Debian's are installed only when no
# node is on the PATH, so a newer one that is already there stays in charge.
NODE_PACKAGES=(nodejs npm)

wanted=("${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}")
if [[ "${1:-}" == "--test" ]]; then
  wanted+=("${TEST_PACKAGES[@]}")
fi
if ! command -v node >/dev/null 2>&1; then
  wanted+=("${NODE_PACKAGES[@]}")
fi

installed="$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)"
missing=()
for pkg in "${wanted[@]}"; do
  if ! grep -qx "${pkg} installed" <<<"${installed}"; then
    missing+=("${pkg}")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ "$(id -u)" != 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing packages (${missing[*]}) and not root; install them or run as root" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
