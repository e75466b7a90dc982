#!/usr/bin/env bash
# HTTP benchmarks: wrk against GET /health and GET /api/auth/me (valid
# cookie) of the real front door, beside an nginx answering `return 200 "ok"`
# on another loopback port, at 64 and 256 connections; then /health latency
# while 2,000 idle keep-alive connections are held, with resident memory per
# connection. Needs wrk and nginx (Debian packages). Everything stays on
# 127.0.0.1.
#
#   bench/http_bench.sh [build dir]   (default build-bench, Release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${root}/build-bench}"
ours_port=18480
nginx_port=18481
# shellcheck source=bench/wrk_nginx.sh
. "${root}/bench/wrk_nginx.sh"

build_bench_server "${root}" "${build}"

start_nginx "listen 127.0.0.1:${nginx_port};"

"${build}/bench/http_bench_server" "${ours_port}" "${work}/data" "${work}/token" > /dev/null &
server_pid=$!
pids+=("${server_pid}")
for _ in $(seq 100); do
  [[ -s "${work}/token" ]] && curl -sf "http://127.0.0.1:${ours_port}/health" > /dev/null &&
    curl -sf "http://127.0.0.1:${nginx_port}/" > /dev/null && break
  sleep 0.1
done
cookie="tw_token=$(cat "${work}/token")"

printf '%-16s %6s %12s %10s %12s %10s %7s\n' target conns "req/s" p99 "nginx req/s" "nginx p99" ratio
for conns in 64 256; do
  read -r nrps np99 < <(wrk_figures "http://127.0.0.1:${nginx_port}/" "${conns}")
  read -r hrps hp99 < <(wrk_figures "http://127.0.0.1:${ours_port}/health" "${conns}")
  read -r mrps mp99 < <(wrk_figures "http://127.0.0.1:${ours_port}/api/auth/me" "${conns}" "Cookie: ${cookie}")
  for row in "/health ${hrps} ${hp99}" "/api/auth/me ${mrps} ${mp99}"; do
    read -r name rps p99 <<< "${row}"
    ratio="$(ratio_of "${rps}" "${nrps}")"
    printf '%-16s %6s %12s %10s %12s %10s %7s\n' "${name}" "${conns}" "${rps}" "${p99}" "${nrps}" \
      "${np99}" "${ratio}"
  done
done

rss() { awk '/^VmRSS:/ {print $2}' "/proc/${server_pid}/status"; }
before="$(rss)"
coproc idle { python3 "${root}/bench/http_idle.py" "${ours_port}" 2000; }
pids+=("${idle_PID}")
read -r _ <&"${idle[0]}"
after="$(rss)"
read -r irps ip99 < <(wrk_figures "http://127.0.0.1:${ours_port}/health" 16)
echo "with 2000 idle keep-alive connections: /health ${irps} req/s, p99 ${ip99};" \
  "resident memory $(( (after - before) * 1024 / 2000 )) bytes per idle connection" \
  "(${before} KiB -> ${after} KiB)"
# shellcheck disable=SC1083 # bash closes the descriptor held in idle[1]
exec {idle[1]}>&-
