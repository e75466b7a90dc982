# Sourced by the scripts that configure a CMake build. A build folder that
# was copied or moved together with the tree keeps a cache naming the source
# folder it was made for, and cmake refuses it for any other one.
# shellcheck shell=bash

build_dir_tree="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# cache_source BUILD: the source folder BUILD's CMake cache was made for;
# nothing when it has no cache.
cache_source() {
  [[ -f "$1/CMakeCache.txt" ]] || return 0
  sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt"
}

# use_build_dir BUILD SOURCE: makes sure cmake can configure BUILD for
# SOURCE. A cache made for another source folder is cleared, with a line
# that says so, when BUILD lies inside this tree (a folder of the scripts'
# own, holding only what a build makes); a folder elsewhere may serve
# another tree, so it is left alone and the function fails, saying what to
# do instead.
use_build_dir() {
  local build="$1" source="$2" made_for
  made_for="$(cache_source "${build}")"
  if [[ -z "${made_for}" || "$(realpath -m "${made_for}")" == "$(realpath -m "${source}")" ]]; then
    return 0
  fi
  local where
  where="$(realpath -m "${build}")"
  if [[ "${where}" == "${build_dir_tree}"/* ]]; then
    echo "${build} was configured for the source folder ${made_for}; configuring it afresh for ${source}" >&2
    rm -rf "${build}/CMakeCache.txt" "${build}/CMakeFiles"
    return 0
  fi
  echo "${build} was configured for the source folder ${made_for}, not ${source}:" \
    "name another build folder, or delete its CMakeCache.txt and CMakeFiles/ to reuse it" >&2
  return 1
}
