#!/usr/bin/env bash
# Installs what is missing, builds the release binaries build/tidewell and
# build/tidewellctl, and starts the server on :8080 with its data in ./data.
# Extra arguments go to the server.
#
# With no TIDEWELL_ADMIN_PASSWORD set, a first start (no database yet) makes
# a random administrator password and keeps it in data/admin-password
# (mode 0600); later starts read it from there. The password itself is never
# printed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"

scripts/build-release.sh --target tidewell tidewellctl
build="${root}/build"

data="${TIDEWELL_DATA_DIR:-${root}/data}"
(umask 077 && mkdir -p "${data}")

if [[ -z "${TIDEWELL_ADMIN_PASSWORD:-}" ]]; then
  pwfile="${data}/admin-password"
  if [[ -s "${pwfile}" ]]; then
    TIDEWELL_ADMIN_PASSWORD="$(<"${pwfile}")"
    export TIDEWELL_ADMIN_PASSWORD
  elif [[ ! -e "${data}/app.db" ]]; then
    password="$(head -c 48 /dev/urandom | base64 -w0)"
    password="${password//[^A-Za-z0-9]/}"
    password="${password:0:24}"
    # The file is private from its creation on.
    (umask 077 && printf '%s\n' "${password}" >"${pwfile}")
    TIDEWELL_ADMIN_PASSWORD="${password}"
    export TIDEWELL_ADMIN_PASSWORD
    unset password
    echo "tidewell: generated the password of user '${TIDEWELL_ADMIN_USER:-admin}'; it is in ${pwfile}"
  fi
fi

exec "${build}/tidewell" -data-dir "${data}" -addr ":8080" "$@"
