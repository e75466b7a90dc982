#!/usr/bin/env bash
# Load run: wrk for LOAD_SECONDS (default 60) at LOAD_CONNECTIONS (default
# 256) keep-alive connections across the API (lists, single rows, job pages
# and logs, the signed-in user, the server key, an update; bench/load_mix.lua)
# with a valid cookie, against the real server binary on 127.0.0.1. The
# baseline beside it is the same wrk on GET /health for LOAD_BASELINE_SECONDS
# (default 15): the least a request costs. Resident memory is sampled every
# second; it must stay flat (at most LOAD_RSS_GROWTH percent, default 10,
# above its level after the first 10 s) and no request may fail (non-2xx
# answers, socket errors, time-outs). Needs wrk (Debian package).
#
#   bench/load_bench.sh [server binary]   (default: build-bench/tidewell, built)
#
# Exits non-zero when a request failed or memory grew past the bound.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${LOAD_SECONDS:-60}"
baseline_seconds="${LOAD_BASELINE_SECONDS:-15}"
connections="${LOAD_CONNECTIONS:-256}"
threads="${LOAD_THREADS:-4}"
growth_limit="${LOAD_RSS_GROWTH:-10}"

# shellcheck source=bench/release_server.sh
source "${root}/bench/release_server.sh"

work="$(mktemp -d)"
server_pid=""
sampler_pid=""
cleanup() {
  [[ -n "${sampler_pid}" ]] && kill "${sampler_pid}" 2>/dev/null
  [[ -n "${server_pid}" ]] && kill "${server_pid}" 2>/dev/null && wait "${server_pid}" 2>/dev/null
  rm -rf "${work}"
}
trap cleanup EXIT
ulimit -n 65536 2>/dev/null || true

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
base="http://127.0.0.1:${port}"
password="load-bench-password"
PATH="${root}/tests/stress/fake-bin:${PATH}" FAKE_RSYNC_LINES=200 FAKE_RSYNC_DELAY=0 \
  TIDEWELL_ADMIN_USER=admin TIDEWELL_ADMIN_PASSWORD="${password}" \
  "${binary}" -data-dir "${work}/data" -addr "127.0.0.1:${port}" >/dev/null 2>"${work}/server.err" &
server_pid=$!
for _ in $(seq 200); do
  curl -sf "${base}/health" >/dev/null && break
  sleep 0.05
done

# Sign in, then seed: 10 machines, 10 local sync pairs, 5 finished runs each
# with their stored output, 2 generated keys.
curl -sf -c "${work}/jar" -H 'Content-Type: application/json' \
  -d "{\"username\":\"admin\",\"password\":\"${password}\"}" "${base}/api/auth/login" >/dev/null
cookie="tw_token=$(awk '$6 == "tw_token" {print $7}' "${work}/jar")"
api() { curl -sf -H "Cookie: ${cookie}" -H 'Content-Type: application/json' "$@"; }
for i in $(seq 10); do
  api -d "{\"name\":\"load-${i}\",\"host\":\"127.0.0.1\",\"port\":22,\"ssh_user\":\"u\"}" \
    "${base}/api/machines" >/dev/null
  mkdir -p "${work}/src-${i}"
  api -d "{\"name\":\"pair-${i}\",\"source_path\":\"${work}/src-${i}\",\"dest_path\":\"${work}/dst-${i}\",\"direction\":\"push\",\"enabled\":true}" \
    "${base}/api/sync-pairs" >/dev/null
done
for k in 1 2; do api -d "{\"label\":\"key-${k}\",\"generate\":true}" "${base}/api/ssh-keys" >/dev/null; done
for _ in $(seq 5); do
  for i in $(seq 10); do api -X POST "${base}/api/sync-pairs/${i}/run" >/dev/null; done
  for _ in $(seq 200); do
    running="$(api "${base}/api/jobs?status=running" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')"
    queued="$(api "${base}/api/jobs?status=queued" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')"
    [[ "${running}" == 0 && "${queued}" == 0 ]] && break
    sleep 0.05
  done
done

# wrk_run SECONDS URL [SCRIPT] -> wrk's report
wrk_run() {
  local args=(-t"${threads}" -c"${connections}" -d"$1s" --timeout 10s --latency)
  if [[ $# -ge 3 ]]; then args+=(-s "$3"); fi
  LOAD_COOKIE="${cookie}" wrk "${args[@]}" "$2"
}
# failures REPORT -> non-2xx answers plus socket errors
failures() {
  awk '/Non-2xx or 3xx responses:/ {n += $NF}
       /Socket errors:/ {gsub(/,/, ""); n += $4 + $6 + $8 + $10}
       END {print n + 0}' <<<"$1"
}

baseline="$(wrk_run "${baseline_seconds}" "${base}/health")"

rss() { awk '/^VmRSS:/ {print $2}' "/proc/${server_pid}/status"; }
(while kill -0 "${server_pid}" 2>/dev/null; do rss; sleep 1; done) >"${work}/rss" &
sampler_pid=$!
start_rss="$(rss)"
report="$(wrk_run "${seconds}" "${base}" "${root}/bench/load_mix.lua")"
kill "${sampler_pid}" 2>/dev/null || true
sampler_pid=""
end_rss="$(rss)"

warm_rss="$(sed -n '11p' "${work}/rss")"
warm_rss="${warm_rss:-${start_rss}}"
peak_rss="$(sort -n "${work}/rss" | tail -1)"
rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"${report}")"
p50="$(awk '$1 == "50%" {print $2}' <<<"${report}")"
p99="$(awk '$1 == "99%" {print $2}' <<<"${report}")"
total="$(awk '/requests in/ {print $1}' <<<"${report}")"
base_rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"${baseline}")"
base_p99="$(awk '$1 == "99%" {print $2}' <<<"${baseline}")"
failed="$(failures "${report}")"
base_failed="$(failures "${baseline}")"
growth="$(awk -v a="${end_rss}" -v b="${warm_rss}" 'BEGIN {printf "%.1f", (a - b) * 100 / b}')"

echo "API mix, ${connections} connections, ${seconds} s: ${rps} req/s (${total} requests), p50 ${p50}, p99 ${p99}, failed ${failed}"
echo "baseline GET /health, ${connections} connections, ${baseline_seconds} s: ${base_rps} req/s, p99 ${base_p99}, failed ${base_failed}"
echo "resident memory: ${start_rss} KiB at start, ${warm_rss} KiB after 10 s, ${end_rss} KiB at end, peak ${peak_rss} KiB (growth after warm-up ${growth}%, bound ${growth_limit}%)"
awk -v a="${rps}" -v b="${base_rps}" 'BEGIN {printf "ratio API mix/health req/s = %.2f\n", a / b}'
awk -v a="${end_rss}" -v b="${warm_rss}" 'BEGIN {printf "ratio end/warm resident memory = %.3f\n", a / b}'

status=0
if ((failed > 0 || base_failed > 0)); then
  echo "FAILED: ${failed} requests of the mix and ${base_failed} of the baseline failed" >&2
  status=1
fi
if awk -v g="${growth}" -v l="${growth_limit}" 'BEGIN {exit !(g > l)}'; then
  echo "FAILED: resident memory grew ${growth}% after warm-up (bound ${growth_limit}%)" >&2
  status=1
fi
if ! kill -0 "${server_pid}" 2>/dev/null; then
  echo "FAILED: the server died; its log:" >&2
  tail -20 "${work}/server.err" >&2
  status=1
fi
exit "${status}"
