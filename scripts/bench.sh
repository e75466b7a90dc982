#!/usr/bin/env bash
# Runs the benchmarks and rewrites the table in bench/README.md.
#
#   scripts/bench.sh                  # every benchmark
#   scripts/bench.sh load_bench ...   # only these; the others keep their last rows
#
# A benchmark is every *_bench executable that bench/*.cmake adds and every
# bench/*_bench.sh script. Each one's whole output is kept in
# bench/results/<name>.txt with its command and date; the table is rebuilt
# from those files: the command, the baseline (from the benchmark's own
# header comment), the figures, the ratios (every output line that names a
# ratio) and the date. Benchmarks need a quiet machine: the figures are only
# as good as the load beside them.
#
# Environment: BENCH_BUILD_DIR (default build-bench, Release), BENCH_TIMEOUT
# (seconds per benchmark, default 1800).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/build-dir.sh
. "${root}/scripts/build-dir.sh"
build="${BENCH_BUILD_DIR:-${root}/build-bench}"
results="${root}/bench/results"
limit="${BENCH_TIMEOUT:-1800}"

if ! use_build_dir "${build}" "${root}" ||
  ! cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_BUILD_BENCH=ON \
  -DTIDEWELL_BUILD_TESTS=OFF >"${build}.configure.log" 2>&1; then
  cat "${build}.configure.log" >&2
  exit 1
fi
rm -f "${build}.configure.log"
cmake --build "${build}" -- -j"$(nproc)" || exit 1

# Arguments a benchmark cannot do without; every other one runs with its
# built-in defaults.
args_of() {
  case "$1" in
    syncengine_output_bench) echo "${build}/bench/syncengine_line_writer" ;;
    http_bench) echo "${build}" ;;
    https_bench) echo "${build}" ;;
    load_bench) echo "${build}/tidewell" ;;
    signin_bench) echo "${build}/tidewell" ;;
  esac
}

# name -> command line (relative to the repository, for the table)
declare -A command
for exe in "${build}"/bench/*_bench; do
  [[ -x "${exe}" ]] || continue
  name="$(basename "${exe}")"
  command[${name}]="${exe}"
done
for script in "${root}"/bench/*_bench.sh; do
  name="$(basename "${script}" .sh)"
  command[${name}]="${script}"
done

wanted=("$@")
if ((${#wanted[@]} == 0)); then
  mapfile -t wanted < <(printf '%s\n' "${!command[@]}" | sort)
fi

mkdir -p "${results}"
failed=()
for name in "${wanted[@]}"; do
  if [[ -z "${command[${name}]:-}" ]]; then
    echo "bench: no benchmark named ${name}" >&2
    failed+=("${name}")
    continue
  fi
  read -r -a extra <<<"$(args_of "${name}")"
  cmd=("${command[${name}]}" "${extra[@]}")
  shown="${cmd[*]}"
  shown="${shown//${root}\//}"
  echo "== ${name}: ${shown}"
  out="$(mktemp)"
  timeout --kill-after=30 "${limit}" "${cmd[@]}" >"${out}" 2>&1
  status=$?
  cat "${out}"
  {
    echo "command: ${shown}"
    echo "date: $(date -u +%Y-%m-%d)"
    echo "exit: ${status}"
    echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)"
    echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "---"
    sed -E 's/\x1b\[[0-9;]*m//g' "${out}"  # without colour codes
  } >"${results}/${name}.txt"
  rm -f "${out}"
  if ((status != 0)); then failed+=("${name}"); fi
done

python3 - "${root}" <<'PY'
import glob
import os
import re
import sys

root = sys.argv[1]
results = os.path.join(root, "bench", "results")


def source_of(name):
    """The file whose header describes the benchmark: its script, the first
    source its bench/*.cmake fragment names, or NAME.cpp."""
    script = os.path.join(root, "bench", name + ".sh")
    if os.path.exists(script):
        return script
    for fragment in glob.glob(os.path.join(root, "bench", "*.cmake")):
        text = open(fragment, encoding="utf-8").read()
        m = re.search(r"add_executable\(\s*" + re.escape(name) +
                      r"\s+\$\{CMAKE_CURRENT_LIST_DIR\}/([\w.]+)", text)
        if m:
            return os.path.join(root, "bench", m.group(1))
    path = os.path.join(root, "bench", name + ".cpp")
    return path if os.path.exists(path) else None


def header_comment(path):
    """The leading comment block of a source file, as one paragraph."""
    words = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            s = line.strip()
            if s.startswith("#!"):
                continue
            if s.startswith("//") or s.startswith("#") and not s.startswith("#include"):
                text = s.lstrip("/#").strip()
                if not text:
                    if words:
                        words.append("\n")
                    continue
                if text.startswith(("bench/", "scripts/")) or re.match(r"^\w+_bench\b", text):
                    continue  # usage lines
                words.append(text)
            else:
                break
    paragraphs = " ".join(words).split("\n")
    return [re.sub(r"\s+", " ", p).strip() for p in paragraphs if p.strip()]


def baseline_of(name):
    path = source_of(name)
    if not path:
        return ""
    sentences = []
    for paragraph in header_comment(path):
        for sentence in re.split(r"(?<=[.;:])\s+(?=[A-Z])", paragraph):
            if "baseline" in sentence.lower() or "beside" in sentence.lower():
                sentences.append(sentence)
    return " ".join(sentences) or header_comment(path)[0]


NOISE = re.compile(r"^\s*(-+|=+|Run on|Running /|CPU Caches|L\d (Data|Instruction|Unified)|"
                   r"Load Average|\*\*\*WARNING|Benchmark\s+Time|\d{4}-\d\d-\d\dT)")
RATIO = re.compile(r"ratio|\b\d+(\.\d+)?x\b", re.IGNORECASE)


def cell(lines):
    text = "<br>".join(re.sub(r"\s+", " ", l.strip()).replace("|", "\\|")
                       for l in lines if l.strip())
    return text or "—"


rows = []
for path in sorted(glob.glob(os.path.join(results, "*.txt"))):
    name = os.path.basename(path)[:-4]
    meta, body, in_body = {}, [], False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if in_body:
                body.append(line)
            elif line == "---":
                in_body = True
            else:
                key, _, value = line.partition(": ")
                meta[key] = value
    lines = [l for l in body if l.strip() and not NOISE.match(l)]
    ratios, figures, table = [], [], False
    for l in lines:
        has_digit = any(c.isdigit() for c in l)
        has_number = any(w[0].isdigit() for w in l.split())
        if not has_number and l.split()[-1].lower() == "ratio":
            table = True  # a table whose last column is the ratio
            figures.append(l)
            continue
        words = l.split()
        if table and len(words) >= 3 and re.fullmatch(r"[\d.]+x?", words[-1]):
            figures.append(l)
            ratios.append("%s %s: ratio %s" % (words[0], words[1], words[-1]))
            continue
        table = False
        (ratios if has_digit and RATIO.search(l) else figures).append(l)
    status = meta.get("exit", "?")
    date = meta.get("date", "")
    if status != "0":
        date += " (exit %s)" % status
    if meta.get("load before"):
        date += "<br>load %s" % meta["load before"]
    rows.append("| %s | `%s` | %s | %s | %s | %s |" % (
        name, meta.get("command", ""), baseline_of(name).replace("|", "\\|"), cell(figures),
        cell(ratios), date))

machines = sorted({open(p).read().split("machine: ", 1)[-1].split("\n", 1)[0]
                   for p in glob.glob(os.path.join(results, "*.txt"))})
with open(os.path.join(root, "bench", "README.md"), "w", encoding="utf-8") as f:
    f.write("# Benchmarks\n\n")
    f.write("Every benchmark of the project, each run beside the baseline it is measured\n"
            "against. `scripts/bench.sh` builds them (Release, `build-bench`), runs them all\n"
            "and rewrites this file; `scripts/bench.sh NAME...` reruns some and keeps the\n"
            "other rows. The whole output of each run is in `bench/results/NAME.txt`.\n"
            "Figures depend on the machine and on what else it was doing: compare ratios,\n"
            "which each benchmark takes within one run, rather than absolute numbers.\n\n")
    f.write("| benchmark | command | baseline | figures | ratios | date |\n")
    f.write("| --- | --- | --- | --- | --- | --- |\n")
    f.write("\n".join(rows) + "\n\n")
    f.write("Measured on: " + "; ".join(machines) + ".\n")
PY

if ((${#failed[@]} > 0)); then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
echo "bench: table rewritten in bench/README.md"
