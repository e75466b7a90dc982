#!/usr/bin/env bash
# The Debian package: builds it from the tree with scripts/package.sh and
# checks its control fields and dependencies, file list and modes,
# conffiles, systemd unit and maintainer scripts. As root on a disposable
# machine (CI=true) it also installs, runs, upgrades, removes and purges it
# (install.sh); elsewhere it says it skips that.
#
#   tests/package/run.sh                      # packages build/ (Release)
#   TIDEWELL_PACKAGE_BUILD_DIR=build-test tests/package/run.sh
#
# Ends with "package: N passed, N failed, N skipped".
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "${here}/../.." && pwd)"
# shellcheck source=tests/package/lib.sh
. "${here}/lib.sh"
# shellcheck source=tests/package/install.sh
. "${here}/install.sh"

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT

version="$(sed -nE 's/^project\(tidewell VERSION ([^ )]+).*/\1/p' "${root}/CMakeLists.txt")"
arch="$(dpkg --print-architecture)"
build="${TIDEWELL_PACKAGE_BUILD_DIR:-${root}/build}"

if ! "${root}/scripts/package.sh" >"${work}/package.log" 2>&1; then
  fail "scripts/package.sh builds the package" "$(tail -20 "${work}/package.log")"
  report
  exit 1
fi
deb="$(tail -1 "${work}/package.log")"
expect_eq "package file name" "${deb}" "$(cd "${build}" && pwd)/tidewell_${version}_${arch}.deb"

# ---- Control fields ----
field() { dpkg-deb -f "${deb}" "$1"; }
expect_eq "Package" "$(field Package)" tidewell
expect_eq "Version is the project's" "$(field Version)" "${version}"
expect_eq "Architecture is the build's" "$(field Architecture)" "${arch}"
for name in Maintainer Description Section Priority; do
  check "${name} is set" test -n "$(field "${name}")"
done
check "Maintainer names the Tidewell maintainers" grep -qE '^Tidewell maintainers <[^>]+>$' \
  <<<"$(field Maintainer)"
check "Installed-Size is a number of KiB" grep -qE '^[1-9][0-9]*$' <<<"$(field Installed-Size)"

# The dependencies, one package name a line.
depends="$(field Depends | tr ',' '\n' | sed -E 's/^ +//; s/ .*//' | sort)"
for name in rsync openssh-client adduser; do
  check "Depends on ${name}" grep -qx "${name}" <<<"${depends}"
done
# Every library the programs load directly, traced to its package through
# the dpkg database, is a dependency.
dpkg-deb -x "${deb}" "${work}/root"
dpkg-deb -e "${deb}" "${work}/control"
missing=()
for program in "${work}"/root/usr/bin/*; do
  while read -r lib; do
    path="$(ldd "${program}" | awk -v lib="${lib}" '$1 == lib && $2 == "=>" { print $3 }')"
    owner="$(dpkg -S "${path}" 2>/dev/null || dpkg -S "$(realpath "${path}")" 2>/dev/null || true)"
    owner="${owner%%:*}"
    if [[ -z "${owner}" ]] || ! grep -qx "${owner}" <<<"${depends}"; then
      missing+=("${program##*/} loads ${lib} (${path:-not found}) of package '${owner:-unknown}'")
    fi
  done < <(readelf -d "${program}" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')
done
if ((${#missing[@]} == 0)); then
  pass "Depends covers every shared library the programs load"
else
  fail "Depends covers every shared library the programs load" "${missing[@]}"
fi

# ---- Files, modes and owners ----
listing="$(dpkg-deb -c "${deb}" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k3)"
files="$(awk '$1 !~ /^d/ { print $1, $2, $3 }' <<<"${listing}")"
want_files="$(
  {
    echo "-rw------- root/root ./etc/default/tidewell"
    echo "-rw-r--r-- root/root ./etc/tidewell/config.yaml"
    echo "-rw-r--r-- root/root ./lib/systemd/system/tidewell.service"
    echo "-rwxr-xr-x root/root ./usr/bin/tidewell"
    echo "-rwxr-xr-x root/root ./usr/bin/tidewellctl"
    echo "-rw-r--r-- root/root ./usr/share/doc/tidewell/README.md"
    echo "-rw-r--r-- root/root ./usr/share/doc/tidewell/changelog.gz"
    echo "-rw-r--r-- root/root ./usr/share/doc/tidewell/copyright"
  } | LC_ALL=C sort -k3
)"
expect_eq "files, modes and owners" "${files}" "${want_files}"
odd_dirs="$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' <<<"${listing}")"
expect_eq "folders are 0755 and root's" "${odd_dirs}" ""
expect_eq "README is the tree's" "$(cmp "${work}/root/usr/share/doc/tidewell/README.md" \
  "${root}/README.md" && echo same)" same
expect_eq "changelog is gzipped and names the version" \
  "$(gzip -dc "${work}/root/usr/share/doc/tidewell/changelog.gz" |
    dpkg-parsechangelog -l- -S Version)" "${version}"
copyright="${work}/root/usr/share/doc/tidewell/copyright"
check "copyright licenses the tree under Apache-2.0" grep -qx 'License: Apache-2.0' "${copyright}"
check "copyright keeps the bundled JavaScript licences" grep -qF 'lucide-react (ISC' "${copyright}"
md5sums_match() { (cd "${work}/root" && md5sum --quiet -c "${work}/control/md5sums"); }
check "md5sums match the files" md5sums_match

# ---- Conffiles: every file under /etc, nothing else ----
expect_eq "conffiles are exactly the files under /etc" \
  "$(LC_ALL=C sort "${work}/control/conffiles")" \
  "$(awk '$1 !~ /^d/ && $3 ~ /^\.\/etc\// { print substr($3, 2) }' <<<"${listing}" | LC_ALL=C sort)"
config="${work}/root/etc/tidewell/config.yaml"
expect_eq "config.yaml sets data_dir, addr and http.tls, nothing else uncommented" \
  "$(grep -vE '^[[:space:]]*(#|$)' "${config}")" \
  $'data_dir: /var/lib/tidewell\naddr: ":8080"\nhttp:\n  tls: auto'
check "/etc/default/tidewell names the password file" grep -qx \
  'TIDEWELL_ADMIN_PASSWORD_FILE=/var/lib/tidewell/admin-password' "${work}/root/etc/default/tidewell"

# ---- The systemd unit ----
unit="${work}/root/lib/systemd/system/tidewell.service"
for line in User=tidewell 'ExecStart=/usr/bin/tidewell -config /etc/tidewell/config.yaml' \
  EnvironmentFile=-/etc/default/tidewell Restart=on-failure WantedBy=multi-user.target \
  TimeoutStopSec=20 LimitNOFILE=65536 NoNewPrivileges=yes PrivateTmp=yes ProtectSystem=full \
  ProtectKernelTunables=yes ProtectControlGroups=yes RestrictSUIDSGID=yes LockPersonality=yes; do
  check "unit sets ${line}" grep -qxF "${line}" "${unit}"
done
check_not "unit holds no password" grep -qi 'PASSWORD=' "${unit}"
if command -v systemd-analyze >/dev/null && [[ -d /lib/systemd/system ]]; then
  # Verified inside the unpacked package, with the host's units beside it
  # for the targets it refers to; any complaint counts.
  cp -rn /lib/systemd/system/. "${work}/root/lib/systemd/system/"
  verdict="$(systemd-analyze verify --man=no --root="${work}/root" \
    /lib/systemd/system/tidewell.service 2>&1)"
  expect_eq "systemd-analyze verify finds nothing" "${verdict}" ""
else
  skip "systemd-analyze verify" "systemd-analyze is not installed"
fi

# ---- Maintainer scripts ----
for script in postinst prerm postrm; do
  check "${script} is executable" test -x "${work}/control/${script}"
  check "${script} parses (sh -n)" sh -n "${work}/control/${script}"
  if command -v shellcheck >/dev/null; then
    check "${script} passes shellcheck" shellcheck -s sh "${work}/control/${script}"
  else
    skip "${script} with shellcheck" "shellcheck is not installed"
  fi
done

# ---- Install, run, upgrade, remove, purge ----
if [[ "$(id -u)" != 0 ]]; then
  skip "install cycle" "needs root"
elif [[ "${CI:-}" != true ]]; then
  skip "install cycle" "runs only on a disposable machine (CI=true)"
else
  install_cycle "${deb}" "${work}"
fi

report
