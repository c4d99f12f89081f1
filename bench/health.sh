#!/usr/bin/env bash
# Loads GET /health with wrk (64 connections) against kamvoral and, in the same run, against
# nginx answering the same two bytes on loopback; prints both rates and their ratio. The goal is
# a ratio of at least 0.7; the script exits 1 when it is missed.
# Usage: bench/health.sh [path/to/kamvoral] [seconds]
set -euo pipefail
BIN=${1:-build/kamvoral}
SECS=${2:-5}
source "$(dirname "$0")/lib.sh"

start_kamvoral
start_nginx 'location = /health { default_type text/plain; return 200 "OK"; }'
wait_for /health

wrk -t4 -c64 -d1s "http://127.0.0.1:$KPORT/health" >/dev/null  # warm-up
K=$(rate "http://127.0.0.1:$KPORT/health")
N=$(rate "http://127.0.0.1:$NPORT/health")
report /health "$K" "$N" 0.7
exit "$MISSED"
