# shellcheck shell=bash
# Sourced by the benchmarks that measure the server with wrk beside an nginx
# on another loopback port. Sets `work`, a scratch folder removed on exit
# together with the processes listed in `pids`; expects `threads` and
# `duration` for wrk.
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "${pid}" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT
ulimit -n 65536 2> /dev/null || true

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
# shellcheck disable=SC2154 # threads and duration come from the caller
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
