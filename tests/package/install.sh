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

# Starts /usr/bin/tidewell in the background as systemd would (user
# tidewell, working folder /, the variables of /etc/default/tidewell, the
# packaged configuration) but listening on 127.0.0.1:PORT, its output in LOG.
start_installed_server() {
  local port="$1" log="$2"
  local env_args=()
  while IFS= read -r line; do env_args+=("${line}"); done \
    < <(grep -E '^[A-Z_][A-Z0-9_]*=' /etc/default/tidewell)
  (cd / && exec setpriv --reuid=tidewell --regid=tidewell --init-groups \
    env -i PATH=/usr/bin:/bin HOME=/var/lib/tidewell "${env_args[@]}" \
    "TIDEWELL_ADDR=127.0.0.1:${port}" \
    /usr/bin/tidewell -config /etc/tidewell/config.yaml) >"${log}" 2>&1 &
  cycle_server_pid=$!
}

# run_installed_server PORT LOG [PASSWORD] [WHAT]: starts the installed
# server, signs in as admin with PASSWORD (the generated one by default) and
# stops it with SIGTERM. WHAT names the run in the checks.
run_installed_server() {
  local port="$1" log="$2" password="${3:-}" what="${4:-installed server}"
  [[ -n "${password}" ]] || password="$(cat /var/lib/tidewell/admin-password)"
  start_installed_server "${port}" "${log}"
  local problem
  if problem="$(python3 "${cycle_here}/signin.py" "${port}" "${password}" \
    /var/lib/tidewell/tls/cert.pem 2>&1)"; then
    pass "${what} signs in and serves the client"
  else
    fail "${what} signs in and serves the client" "${problem}" "$(tail -5 "${log}")"
  fi
  expect_eq "${what}: database belongs to tidewell" "$(stat_of /var/lib/tidewell/app.db)" \
    "600 tidewell:tidewell"
  check "${what} runs as tidewell" test "$(ps -o user= -p "${cycle_server_pid}")" = tidewell
  kill -TERM "${cycle_server_pid}"
  wait "${cycle_server_pid}"
  expect_eq "${what} ends with status 0 on SIGTERM" "$?" 0
  cycle_server_pid=""
}

# installed_server_fails LOG WHAT: the installed server ends with status 1
# within 20 s.
installed_server_fails() {
  local log="$1" what="$2" status=0
  start_installed_server "$(free_port)" "${log}"
  local waited=0
  while kill -0 "${cycle_server_pid}" 2>/dev/null && ((waited < 100)); do
    sleep 0.2
    waited=$((waited + 1))
  done
  if kill -0 "${cycle_server_pid}" 2>/dev/null; then
    kill -TERM "${cycle_server_pid}"
    fail "${what}: the server stops with status 1" "it still ran after 20 s"
  fi
  wait "${cycle_server_pid}" || status=$?
  cycle_server_pid=""
  expect_eq "${what}: the server stops with status 1" "${status}" 1
}

# dpkg_with_systemd MODE DEB LOG: dpkg -i DEB as if systemd ran, in a mount
# namespace of its own where /run/systemd/system exists, with systemctl and
# deb-systemd-invoke replaced by stubs (deb-systemd-invoke notes its
# arguments in LOG.invoked). MODE "failing": the unit shows automatic
# restarts, as when the server exits at start-up; "running": it does not.
dpkg_with_systemd() {
  local mode="$1" deb="$2" log="$3" stubs
  stubs="$(mktemp -d)"
  local restarts=0
  [[ "${mode}" == failing ]] && restarts=3
  cat >"${stubs}/systemctl" <<STUB
#!/bin/sh
case "\$*" in
*is-failed*) exit 1 ;;
*NRestarts*) echo ${restarts} ;;
esac
exit 0
STUB
  printf '#!/bin/sh\necho "$*" >>%q\nexit 0\n' "${log}.invoked" >"${stubs}/deb-systemd-invoke"
  chmod 0755 "${stubs}/systemctl" "${stubs}/deb-systemd-invoke"
  rm -f "${log}.invoked"
  local status=0
  # shellcheck disable=SC2016 # the inner shell expands $1 and $2
  unshare --mount --propagation private sh -c \
    'mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system &&
     PATH="$1:$PATH" exec dpkg -i "$2"' sh "${stubs}" "${deb}" >"${log}" 2>&1 || status=$?
  rm -rf "${stubs}"
  return "${status}"
}

# count_users NAME: how many accounts named NAME the installed database has.
count_users() {
  # As tidewell, so the database's companion files stay the service's.
  (cd / && runuser -u tidewell -- python3 -c 'import sqlite3, sys
db = sqlite3.connect("file:/var/lib/tidewell/app.db?mode=ro", uri=True)
print(db.execute("SELECT count(*) FROM users WHERE username = ?", (sys.argv[1],)).fetchone()[0])' "$1")
}

# The restore steps of RESTORE in the backup BACKUP, without the systemctl
# lines (no systemd runs the test's server), one per line.
restore_commands() {
  sed -n 's/^    //p' "$1/RESTORE" | grep -v '^systemctl '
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
  check "tidewellctl as tidewell through runuser finds the packaged configuration" \
    sh -c 'cd / && runuser -u tidewell -- /usr/bin/tidewellctl schedule list'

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

  # A start that fails is reported by postinst, and the installation still
  # succeeds; a start that works says nothing.
  if dpkg_with_systemd failing "${deb}" "${log}"; then
    pass "a failed start leaves the installation successful"
  else
    fail "a failed start leaves the installation successful" "$(cat "${log}")"
  fi
  check "postinst restarted the service" grep -qx 'restart tidewell.service' "${log}.invoked"
  check "postinst names systemctl status and journalctl after a failed start" grep -qF \
    "tidewell: the service did not start; see 'systemctl status tidewell' and 'journalctl -u tidewell'" \
    "${log}"
  if dpkg_with_systemd running "${deb}" "${log}"; then
    pass "an upgrade with a running service succeeds"
  else
    fail "an upgrade with a running service succeeds" "$(cat "${log}")"
  fi
  check_not "postinst says nothing of a start that worked" grep -q "did not start" "${log}"

  # Restore from a backup as the README says. The backup is taken as root,
  # so its files are root's: without the ownership step the server refuses
  # to start and names the file and the reason.
  local backup="${work}/backup" restore_log="${work}/restore.log"
  check "tidewellctl backup as root finds the packaged configuration" \
    sh -c "cd / && /usr/bin/tidewellctl backup '${backup}'"
  check "the backup holds RESTORE" test -s "${backup}/RESTORE"
  local readme_steps
  # shellcheck disable=SC2016 # the backquotes are the README's, not a command
  readme_steps="$(sed -nE 's/^   `(rm -f data\/app\.db-wal.*)`$/\1/p' /usr/share/doc/tidewell/README.md |
    sed -e 's|BACKUP|'"${backup}"'|g' -e 's|data/|/var/lib/tidewell/|g' -e 's| data$| /var/lib/tidewell|' |
    sed 's/ && /\n/g')"
  expect_eq "RESTORE gives the README's steps for this installation" \
    "$(restore_commands "${backup}")" "${readme_steps}"
  check "RESTORE stops and starts the service" grep -qx '    systemctl stop tidewell' "${backup}/RESTORE"
  # An account made after the backup is gone once it is restored.
  printf 'ops-password\n' | (cd / && runuser -u tidewell -- /usr/bin/tidewellctl passwd ops) \
    >/dev/null 2>&1
  expect_eq "an account made after the backup" "$(count_users ops)" 1
  if sh -ec "$(restore_commands "${backup}" | grep -v '^chown ')" >"${restore_log}" 2>&1; then
    pass "the restore commands run"
  else
    fail "the restore commands run" "$(cat "${restore_log}")"
  fi
  installed_server_fails "${work}/refused.log" "restore without the ownership step"
  check "the refusal names the database and the reason" grep -qF \
    'open /var/lib/tidewell/app.db: permission denied' "${work}/refused.log"
  if sh -ec "$(restore_commands "${backup}")" >"${restore_log}" 2>&1; then
    pass "the restore commands with the ownership step run"
  else
    fail "the restore commands with the ownership step run" "$(cat "${restore_log}")"
  fi
  expect_eq "restored ssh folder belongs to tidewell" "$(stat_of /var/lib/tidewell/ssh)" \
    "700 tidewell:tidewell"
  run_installed_server "$(free_port)" "${work}/restored.log" "" "restored server"
  expect_eq "the restore took the database back to the backup" "$(count_users ops)" 0

  # The first password changed, its file deleted: the service still starts.
  local changed="changed-${RANDOM}-password"
  if printf '%s\n' "${changed}" |
    (cd / && runuser -u tidewell -- /usr/bin/tidewellctl passwd) >"${restore_log}" 2>&1; then
    pass "tidewellctl passwd as tidewell"
  else
    fail "tidewellctl passwd as tidewell" "$(cat "${restore_log}")"
  fi
  rm -f /var/lib/tidewell/admin-password
  run_installed_server "$(free_port)" "${work}/nopw.log" "${changed}" \
    "server without the password file"
  check "the missing password file is passed over" grep -qF \
    '"msg":"admin password file not needed: users exist"' "${work}/nopw.log"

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
