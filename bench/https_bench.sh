#!/usr/bin/env bash
# HTTPS benchmarks: wrk against GET /health of the real front door serving
# TLS (its self-signed certificate, as http.tls: auto makes it) beside an
# nginx answering `return 200 "ok"` over TLS with the same certificate and
# key, on loopback ports: keep-alive at 64 connections, then a full
# handshake plus one request per connection ("Connection: close") at 64
# connections. nginx keeps a connection for any number of requests, as the
# server does, so neither pays for handshakes in the keep-alive case.
# Prints requests/s, p99 and the ratio to nginx (target: 0.8 or more for
# both). Installs wrk and nginx from Debian when missing.
#
#   bench/https_bench.sh [build dir]   (default build-bench, Release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${root}/build-bench}"
conns=64
ours_port=18490
nginx_port=18491

install_tools() {
  local missing=()
  command -v wrk > /dev/null || missing+=(wrk)
  command -v nginx > /dev/null || missing+=(nginx)
  ((${#missing[@]} == 0)) && return
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    > /dev/null
}
install_tools

# shellcheck source=bench/wrk_nginx.sh
. "${root}/bench/wrk_nginx.sh"

build_bench_server "${root}" "${build}"

"${build}/bench/http_bench_server" "${ours_port}" "${work}/data" "${work}/token" "${work}/tls" \
  > /dev/null &
pids+=($!)
for _ in $(seq 100); do
  [[ -s "${work}/token" ]] && break
  sleep 0.1
done

start_nginx "listen 127.0.0.1:${nginx_port} ssl;" \
  "ssl_certificate ${work}/tls/cert.pem;" "ssl_certificate_key ${work}/tls/key.pem;" \
  "ssl_protocols TLSv1.2 TLSv1.3;" "keepalive_requests 10000000;"
for _ in $(seq 100); do
  curl -sfk "https://127.0.0.1:${ours_port}/health" > /dev/null &&
    curl -sfk "https://127.0.0.1:${nginx_port}/" > /dev/null && break
  sleep 0.1
done

summary=()
printf '%-28s %6s %12s %10s %12s %10s %7s\n' case conns "req/s" p99 "nginx req/s" "nginx p99" \
  ratio
for row in "keep-alive|" "handshake+request|Connection: close"; do
  name="${row%%|*}"
  header="${row#*|}"
  args=()
  [[ -n "${header}" ]] && args=("${header}")
  read -r nrps np99 < <(wrk_figures "https://127.0.0.1:${nginx_port}/" "${conns}" "${args[@]}")
  read -r orps op99 < <(wrk_figures "https://127.0.0.1:${ours_port}/health" "${conns}" "${args[@]}")
  ratio="$(ratio_of "${orps}" "${nrps}")"
  printf '%-28s %6s %12s %10s %12s %10s %7s\n' "GET /health ${name}" "${conns}" "${orps}" \
    "${op99}" "${nrps}" "${np99}" "${ratio}"
  summary+=("${name} ${conns}: ratio ${ratio} to nginx (target >= 0.80)")
done
printf '%s\n' "${summary[@]}"
