#!/usr/bin/env bash
# Checks the folder order of src/: the sources of a folder include headers
# of their own folder and of the folders listed before it in
# TIDEWELL_FOLDERS (CMakeLists.txt), and of no other. Entry points
# (src/main.cpp and folders outside the list) may include any listed
# folder; no listed folder includes one outside the list.
#
# Prints each include that breaks the order and ends with
# "layout: 1 passed, 0 failed", or "layout: 0 passed, N failed" with N the
# number of files that break it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"

read -r -a order < <(awk '/^set\(TIDEWELL_FOLDERS/ { on = 1; sub(/^set\(TIDEWELL_FOLDERS/, "") }
  on { line = $0; if (sub(/\).*/, "", line)) { print line; exit } ; printf "%s ", line }' CMakeLists.txt |
  tr -s ' ' ' ')
if ((${#order[@]} == 0)); then
  echo "check-layout: no TIDEWELL_FOLDERS list in CMakeLists.txt" >&2
  echo "layout: 0 passed, 1 failed"
  exit 1
fi
declare -A rank
for i in "${!order[@]}"; do rank[${order[i]}]=${i}; done

failed=0
while IFS= read -r -d '' file; do
  relative="${file#src/}"
  folder="${relative%%/*}"
  [[ "${relative}" == */* ]] || folder=""
  bad=()
  while IFS=: read -r line target; do
    used="${target%%/*}"
    [[ -d "src/${used}" && "${used}" != "${folder}" ]] || continue
    if [[ -z "${rank[${used}]+listed}" ]]; then
      bad+=("${file}:${line}: includes ${target}, whose folder is not in TIDEWELL_FOLDERS")
    elif [[ -n "${folder}" && -n "${rank[${folder}]+listed}" ]] &&
      ((rank[${used}] > rank[${folder}])); then
      bad+=("${file}:${line}: ${folder} includes ${target}, but ${used} comes after ${folder}")
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+/' "${file}" |
    sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
  if ((${#bad[@]} > 0)); then
    failed=$((failed + 1))
    printf '%s\n' "${bad[@]}"
  fi
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | LC_ALL=C sort -z)

echo "layout: $((failed == 0 ? 1 : 0)) passed, ${failed} failed"
((failed == 0))
