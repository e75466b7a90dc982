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
duration="${BENCH_DURATION:-10s}"
threads="${BENCH_THREADS:-4}"
ours_port=18480
nginx_port=18481
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "${pid}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT
ulimit -n 65536 2>/dev/null || true

cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_BUILD_BENCH=ON \
  -DTIDEWELL_BUILD_TESTS=OFF > /dev/null
ninja -C "${build}" http_bench_server > /dev/null

cat > "${work}/nginx.conf" <<CONF
worker_processes auto;
pid ${work}/nginx.pid;
error_log ${work}/nginx-error.log;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path ${work}/body;
  proxy_temp_path ${work}/proxy;
  fastcgi_temp_path ${work}/fastcgi;
  uwsgi_temp_path ${work}/uwsgi;
  scgi_temp_path ${work}/scgi;
  server {
    listen 127.0.0.1:${nginx_port};
    location / { return 200 "ok"; }
  }
}
CONF
nginx -c "${work}/nginx.conf" -g "daemon off;" &
pids+=($!)

"${build}/bench/http_bench_server" "${ours_port}" "${work}/data" "${work}/token" > /dev/null &
server_pid=$!
pids+=(${server_pid})
for _ in $(seq 100); do
  [[ -s "${work}/token" ]] && curl -sf "http://127.0.0.1:${ours_port}/health" > /dev/null &&
    curl -sf "http://127.0.0.1:${nginx_port}/" > /dev/null && break
  sleep 0.1
done
cookie="tw_token=$(cat "${work}/token")"

# run URL CONNECTIONS [HEADER] -> "requests/s p99"
run() {
  local out
  if [[ $# -ge 3 ]]; then
    out="$(wrk -t"${threads}" -c"$2" -d"${duration}" --latency -H "$3" "$1")"
  else
    out="$(wrk -t"${threads}" -c"$2" -d"${duration}" --latency "$1")"
  fi
  local rps p99
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<< "${out}")"
  p99="$(awk '$1 == "99%" {print $2}' <<< "${out}")"
  echo "${rps} ${p99}"
}

printf '%-16s %6s %12s %10s %12s %10s %7s\n' target conns "req/s" p99 "nginx req/s" "nginx p99" ratio
for conns in 64 256; do
  read -r nrps np99 < <(run "http://127.0.0.1:${nginx_port}/" "${conns}")
  read -r hrps hp99 < <(run "http://127.0.0.1:${ours_port}/health" "${conns}")
  read -r mrps mp99 < <(run "http://127.0.0.1:${ours_port}/api/auth/me" "${conns}" "Cookie: ${cookie}")
  for row in "/health ${hrps} ${hp99}" "/api/auth/me ${mrps} ${mp99}"; do
    read -r name rps p99 <<< "${row}"
    ratio="$(awk -v a="${rps}" -v b="${nrps}" 'BEGIN {printf "%.2f", a / b}')"
    printf '%-16s %6s %12s %10s %12s %10s %7s\n' "${name}" "${conns}" "${rps}" "${p99}" "${nrps}" \
      "${np99}" "${ratio}"
  done
done

rss() { awk '/^VmRSS:/ {print $2}' "/proc/${server_pid}/status"; }
before="$(rss)"
coproc idle { python3 "${root}/bench/http_idle.py" "${ours_port}" 2000; }
pids+=(${idle_PID})
read -r ready <&"${idle[0]}"
after="$(rss)"
read -r irps ip99 < <(run "http://127.0.0.1:${ours_port}/health" 16)
echo "with 2000 idle keep-alive connections: /health ${irps} req/s, p99 ${ip99};" \
  "resident memory $(( (after - before) * 1024 / 2000 )) bytes per idle connection" \
  "(${before} KiB -> ${after} KiB)"
exec {idle[1]}>&-
