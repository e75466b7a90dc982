#!/usr/bin/env bash
# Sign-in under attack, against the real server binary on 127.0.0.1.
# Baseline: GET /api/machines latency with no other load, beside the same
# latency while 1,000 connections (250 from each of 127.0.0.2-5, under the
# per-client cap) flood POST /api/auth/login with correct passwords, each of
# which costs a bcrypt comparison (target: p95 under 50 ms). Then the time a
# wrong password takes for an existing user beside an unknown user name
# (target: within 20 %).
#
#   bench/signin_bench.sh build-bench/tidewell
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 -B "${here}/signin_flood.py" "${1:?usage: signin_bench.sh TIDEWELL_BINARY}"
