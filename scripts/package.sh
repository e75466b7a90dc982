#!/usr/bin/env bash
# Builds the Debian package build/tidewell_<version>_<arch>.deb from the
# tree: a release build of the programs, installed into a staging folder by
# `cmake --install`, plus what packaging/ holds (the systemd unit, the
# configuration files, the maintainer scripts, changelog and copyright).
# Every entry is owned by root; every file under /etc is a conffile; the
# dependencies are the shared libraries the programs link (dpkg-shlibdeps)
# plus what the maintainer scripts and the server run.
#
#   scripts/package.sh        # configures and builds build/ (Release)
#   TIDEWELL_PACKAGE_BUILD_DIR=build-test scripts/package.sh
#                             # packages an existing build, as configured
#
# The package's path is the last line of the output.
set -euo pipefail
umask 022

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"
# shellcheck source=scripts/build-dir.sh
. scripts/build-dir.sh

fail() {
  echo "package: $*" >&2
  exit 1
}

version="$(sed -nE 's/^project\(tidewell VERSION ([0-9][0-9A-Za-z.+~-]*).*/\1/p' CMakeLists.txt)"
[[ -n "${version}" ]] || fail "no project version in CMakeLists.txt"
command -v dpkg-shlibdeps >/dev/null || scripts/install-deps.sh
command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps (package dpkg-dev) is missing"
changelog_version="$(dpkg-parsechangelog -l packaging/changelog -S Version)"
if [[ "${changelog_version}" != "${version}" ]]; then
  fail "the newest entry of packaging/changelog is ${changelog_version}, the project is ${version}"
fi
arch="$(dpkg --print-architecture)"

if [[ -n "${TIDEWELL_PACKAGE_BUILD_DIR:-}" ]]; then
  build="$(cd "${TIDEWELL_PACKAGE_BUILD_DIR}" && pwd)"
  # An existing build is packaged as it is configured, never reconfigured.
  made_for="$(cache_source "${build}")"
  if [[ -n "${made_for}" && "$(realpath -m "${made_for}")" != "${root}" ]]; then
    fail "${build} was configured for the source folder ${made_for}, not ${root}: configure" \
      "it for this tree first (cmake -S ${root} -B ${build} -G Ninja after deleting its" \
      "CMakeCache.txt and CMakeFiles/), or leave TIDEWELL_PACKAGE_BUILD_DIR unset to build build/"
  fi
  cmake --build "${build}" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
else
  build="${root}/build"
  scripts/build-release.sh
fi

stage="${build}/package-root"
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
rm -rf "${stage}"
DESTDIR="${stage}" cmake --install "${build}" --prefix /usr --strip >/dev/null
[[ -x "${stage}/usr/bin/tidewell" ]] || fail "cmake --install gave no usr/bin/tidewell"

doc="${stage}/usr/share/doc/tidewell"
install -D -m 0644 packaging/tidewell.service "${stage}/lib/systemd/system/tidewell.service"
install -D -m 0644 packaging/config.yaml "${stage}/etc/tidewell/config.yaml"
# Only root reads it (systemd does, before it drops privileges): it may hold
# secrets.
install -D -m 0600 packaging/default "${stage}/etc/default/tidewell"
install -D -m 0644 packaging/copyright "${doc}/copyright"
gzip -9n <packaging/changelog >"${doc}/changelog.gz"
chmod 0644 "${doc}/changelog.gz"

# Control area.
install -d -m 0755 "${stage}/DEBIAN"
for script in postinst prerm postrm; do
  install -m 0755 "packaging/${script}" "${stage}/DEBIAN/${script}"
done
(cd "${stage}" && find etc -type f | sort | sed 's|^|/|') >"${stage}/DEBIAN/conffiles"
# dpkg keeps the checksums of conffiles itself.
(cd "${stage}" && find . -path ./DEBIAN -prune -o -path ./etc -prune -o -type f -print |
  sed 's|^\./||' | LC_ALL=C sort | xargs -r md5sum) >"${stage}/DEBIAN/md5sums"
chmod 0644 "${stage}/DEBIAN/conffiles" "${stage}/DEBIAN/md5sums"

# dpkg-shlibdeps wants the layout of a source package around it.
mkdir -p "${work}/debian"
printf 'Source: tidewell\n\nPackage: tidewell\nArchitecture: any\n' >"${work}/debian/control"
programs=()
for program in "${stage}"/usr/bin/*; do programs+=("-e${program}"); done
if ! shlibs="$(cd "${work}" && dpkg-shlibdeps -O "${programs[@]}" 2>"${work}/shlibdeps.log")"; then
  cat "${work}/shlibdeps.log" >&2
  fail "dpkg-shlibdeps failed"
fi
shlibs="${shlibs#shlibs:Depends=}"
[[ -n "${shlibs}" ]] || fail "dpkg-shlibdeps found no shared-library dependencies"
# adduser for postinst and postrm; rsync and ssh for every sync run.
depends="${shlibs}, adduser, openssh-client, rsync"

installed_size="$(du -sk --exclude=DEBIAN "${stage}" | cut -f1)"
control="$(<packaging/control.in)"
control="${control//@VERSION@/${version}}"
control="${control//@ARCH@/${arch}}"
control="${control//@INSTALLED_SIZE@/${installed_size}}"
control="${control//@DEPENDS@/${depends}}"
printf '%s\n' "${control}" >"${stage}/DEBIAN/control"
chmod 0644 "${stage}/DEBIAN/control"

deb="${build}/tidewell_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "${stage}" "${deb}" >/dev/null
echo "${deb}"
