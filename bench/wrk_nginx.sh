# shellcheck shell=bash
# Sourced by the benchmarks that measure the server with wrk beside an nginx
# on another loopback port. Sets `work`, a scratch folder removed on exit
# together with the processes listed in `pids`, and wrk's `duration` and
# `threads` (BENCH_DURATION, default 10s; BENCH_THREADS, default 4).
work="$(mktemp -d)"
duration="${BENCH_DURATION:-10s}"
threads="${BENCH_THREADS:-4}"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "${pid}" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT
ulimit -n 65536 2> /dev/null || true

# build_bench_server ROOT BUILD: http_bench_server built in Release in BUILD
# from the sources in ROOT.
build_bench_server() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_BUILD_BENCH=ON \
    -DTIDEWELL_BUILD_TESTS=OFF > /dev/null
  ninja -C "$2" -j4 http_bench_server > /dev/null
}

# start_nginx DIRECTIVE...: nginx answering `return 200 "ok"` with these
# directives in its server block ("listen 127.0.0.1:PORT;" and, for TLS,
# the certificate's).
start_nginx() {
  cat > "${work}/nginx.conf" << CONF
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
    $(printf '%s\n    ' "$@")
    location / { return 200 "ok"; }
  }
}
CONF
  nginx -c "${work}/nginx.conf" -g "daemon off;" &
  pids+=($!)
}

# wrk_figures URL CONNECTIONS [HEADER] -> "requests/s p99"
wrk_figures() {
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

# ratio_of A B -> A / B with two decimals
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
