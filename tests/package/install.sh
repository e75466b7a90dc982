# The install cycle of the package on this machine: dpkg -i, the installed
# server run as the user tidewell with the packaged configuration, a second
# dpkg -i as an upgrade, dpkg --remove, dpkg --purge. It refuses a machine
# that has any trace of tidewell already, and whatever fails, purges what it
# installed before it returns, so the machine ends as it began.
# shellcheck shell=bash

# What the package leaves on the machine while installed.
readonly cycle_paths=(
  /usr/bin/tidewell /usr/bin/tidewellctl /lib/systemd/system/tidewell.service
  /etc/tidewell /etc/default/tidewell /usr/share/doc/tidewell /var/lib/tidewell
  /etc/systemd/system/tidewell.service /etc/systemd/system/multi-user.target.wants/tidewell.service
)

cycle_server_pid=""
cycle_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# The names below the places a package touches, without dpkg's own database
# and the backup copies adduser keeps of the account files.
machine_snapshot() {
  find /etc /lib/systemd /usr/bin /usr/share/doc /var/lib/systemd -xdev 2>/dev/null |
    grep -vE '^/etc/(passwd|group|shadow|gshadow|subuid|subgid)-$' | LC_ALL=C sort
  getent passwd | LC_ALL=C sort
  getent group | LC_ALL=C sort
}

cycle_cleanup() {
  if [[ -n "${cycle_server_pid}" ]]; then
    kill "${cycle_server_pid}" 2>/dev/null
    wait "${cycle_server_pid}" 2>/dev/null
    cycle_server_pid=""
cycle_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  fi
  if dpkg-query -W -f='${db:Status-Status}' tidewell 2>/dev/null | grep -qv '^not-installed$'; then
    dpkg --purge tidewell >/dev/null 2>&1
  fi
}

# A port nobody listens on, on 127.0.0.1.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# shows_password FILE: true when FILE holds the generated password.
shows_password() { grep -qF -- "$(cat /var/lib/tidewell/admin-password)" "$1"; }

# stat_of PATH: "<octal mode> <user>:<group>".
stat_of() { stat -c '%a %U:%G' "$1" 2>/dev/null; }

# Starts /usr/bin/tidewell as systemd would (user tidewell, working folder /,
# the variables of /etc/default/tidewell, the packaged configuration) but
# listening on 127.0.0.1:PORT, and signs in with the generated password.
run_installed_server() {
  local port="$1" log="$2" password
  local env_args=()
  while IFS= read -r line; do env_args+=("${line}"); done \
    < <(grep -E '^[A-Z_][A-Z0-9_]*=' /etc/default/tidewell)
  (cd / && exec setpriv --reuid=tidewell --regid=tidewell --init-groups \
    env -i PATH=/usr/bin:/bin HOME=/var/lib/tidewell "${env_args[@]}" \
    "TIDEWELL_ADDR=127.0.0.1:${port}" \
    /usr/bin/tidewell -config /etc/tidewell/config.yaml) >"${log}" 2>&1 &
  cycle_server_pid=$!
  password="$(cat /var/lib/tidewell/admin-password)"
  local problem
  if problem="$(python3 "${cycle_here}/signin.py" "${port}" "${password}" \
    /var/lib/tidewell/tls/cert.pem 2>&1)"; then
    pass "installed server signs in with the generated password and serves the client"
  else
    fail "installed server signs in with the generated password and serves the client" \
      "${problem}" "$(tail -5 "${log}")"
  fi
  expect_eq "database belongs to tidewell" "$(stat_of /var/lib/tidewell/app.db)" \
    "600 tidewell:tidewell"
  check "server runs as tidewell" test "$(ps -o user= -p "${cycle_server_pid}")" = tidewell
  kill -TERM "${cycle_server_pid}"
  wait "${cycle_server_pid}"
  expect_eq "server ends with status 0 on SIGTERM" "$?" 0
  cycle_server_pid=""
cycle_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
}

# install_cycle DEB WORK: WORK is a scratch folder, removed on exit.
install_cycle() {
  local deb="$1" work="$2"
  local log="${work}/dpkg.log"
  local traces=()
  dpkg-query -W tidewell >/dev/null 2>&1 && traces+=("the package tidewell")
  getent passwd tidewell >/dev/null && traces+=("the user tidewell")
  getent group tidewell >/dev/null && traces+=("the group tidewell")
  local path
  for path in "${cycle_paths[@]}"; do
    if [[ -e "${path}" || -L "${path}" ]]; then traces+=("${path}"); fi
  done
  if ((${#traces[@]} > 0)); then
    skip "install cycle" "this machine has ${traces[*]} already"
    return
  fi
  machine_snapshot >"${work}/before"
  trap 'cycle_cleanup; rm -rf "${work}"' EXIT
  trap 'exit 130' INT TERM

  # First installation.
  if ! dpkg -i "${deb}" >"${log}" 2>&1; then
    fail "dpkg -i installs the package" "$(cat "${log}")"
    cycle_cleanup
    return
  fi
  pass "dpkg -i installs the package"
  local password
  password="$(cat /var/lib/tidewell/admin-password 2>/dev/null)"
  check "postinst says where the password is" grep -qF \
    "tidewell: the password of the user 'admin' is in /var/lib/tidewell/admin-password" "${log}"
  check "password is 24 letters and digits" grep -qxE '[A-Za-z0-9]{24}' <<<"${password}"
  check_not "postinst does not print the password" shows_password "${log}"
  check "postinst shows the https address" grep -qE "^tidewell: open https://[^ ]+:8080/ " "${log}"
  local account uid home shell
  IFS=: read -r _ _ uid _ _ home shell < <(getent passwd tidewell)
  account="$(id -gn tidewell 2>/dev/null) ${home} ${shell}"
  expect_eq "user tidewell: own group, home, no login shell" "${account}" \
    "tidewell /var/lib/tidewell /usr/sbin/nologin"
  check "user tidewell is a system user" test "${uid:-1000}" -lt 1000
  expect_eq "state folder" "$(stat_of /var/lib/tidewell)" "700 tidewell:tidewell"
  expect_eq "password file" "$(stat_of /var/lib/tidewell/admin-password)" "600 tidewell:tidewell"
  expect_eq "every /etc file is a conffile dpkg tracks" \
    "$(dpkg-query -W -f='${Conffiles}\n' tidewell | awk 'NF { print $1 }' | LC_ALL=C sort)" \
    "$(dpkg -L tidewell | grep '^/etc/' | while read -r p; do [[ -f "${p}" ]] && echo "${p}"; done |
      LC_ALL=C sort)"

  run_installed_server "$(free_port)" "${work}/server.log"
  check "tidewellctl works as tidewell with the packaged configuration" \
    setpriv --reuid=tidewell --regid=tidewell --init-groups \
    /usr/bin/tidewellctl -config /etc/tidewell/config.yaml schedule list

  # An upgrade (the same version again) keeps the data and the password.
  local db_before
  db_before="$(md5sum </var/lib/tidewell/app.db)"
  if dpkg -i "${deb}" >"${log}" 2>&1; then
    pass "dpkg -i again upgrades in place"
  else
    fail "dpkg -i again upgrades in place" "$(cat "${log}")"
  fi
  expect_eq "upgrade keeps the password" "$(cat /var/lib/tidewell/admin-password)" "${password}"
  expect_eq "upgrade keeps the database" "$(md5sum </var/lib/tidewell/app.db)" "${db_before}"
  check_not "upgrade makes no new password" grep -q "password of the user" "${log}"

  # Removal keeps the data, the account and the configuration.
  if dpkg --remove tidewell >"${log}" 2>&1; then
    pass "dpkg --remove removes the package"
  else
    fail "dpkg --remove removes the package" "$(cat "${log}")"
  fi
  check "remove takes the program" test ! -e /usr/bin/tidewell
  check "remove keeps the state" test -f /var/lib/tidewell/app.db
  check "remove keeps the configuration" test -f /etc/tidewell/config.yaml
  check "remove keeps the user" getent passwd tidewell

  # Purge leaves the machine as it was.
  if dpkg --purge tidewell >"${log}" 2>&1; then
    pass "dpkg --purge purges the package"
  else
    fail "dpkg --purge purges the package" "$(cat "${log}")"
  fi
  check_not "purge removes the user" getent passwd tidewell
  check_not "purge removes the group" getent group tidewell
  local left=()
  for path in "${cycle_paths[@]}"; do
    if [[ -e "${path}" || -L "${path}" ]]; then left+=("${path}"); fi
  done
  expect_eq "purge leaves none of the package's paths" "${left[*]}" ""
  cycle_cleanup
  expect_eq "machine is as it was" "$(machine_snapshot)" "$(cat "${work}/before")"
}
