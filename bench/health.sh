#!/usr/bin/env bash
# Loads GET /health with wrk (64 connections) against kamvoral and, in the same run, against
# nginx answering the same two bytes on loopback; prints both rates and their ratio.
# Usage: bench/health.sh [path/to/kamvoral] [seconds]
set -euo pipefail
BIN=${1:-build/kamvoral}
SECS=${2:-5}
WORK=$(mktemp -d)
trap 'kill $KPID $NPID 2>/dev/null || true; rm -rf "$WORK"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
KPORT=$(free_port)
NPORT=$(free_port)

OPEN_BROWSER=false "$BIN" -port "$KPORT" -db "$WORK/bench.db" >/dev/null 2>"$WORK/kamvoral.err" &
KPID=$!

cat >"$WORK/nginx.conf" <<CONF
worker_processes auto;
pid $WORK/nginx.pid;
error_log $WORK/nginx.err;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $WORK; proxy_temp_path $WORK; fastcgi_temp_path $WORK;
  uwsgi_temp_path $WORK; scgi_temp_path $WORK;
  server {
    listen 127.0.0.1:$NPORT;
    location = /health { default_type text/plain; return 200 "OK"; }
  }
}
CONF
nginx -c "$WORK/nginx.conf" -g 'daemon off;' &
NPID=$!

for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$KPORT/health" >/dev/null && curl -sf "http://127.0.0.1:$NPORT/health" >/dev/null && break
  sleep 0.1
done

rate() { wrk -t4 -c64 -d"${SECS}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
wrk -t4 -c64 -d1s "http://127.0.0.1:$KPORT/health" >/dev/null  # warm-up
K=$(rate "http://127.0.0.1:$KPORT/health")
N=$(rate "http://127.0.0.1:$NPORT/health")
echo "kamvoral /health: $K req/s"
echo "nginx    /health: $N req/s"
awk -v k="$K" -v n="$N" 'BEGIN { printf "ratio kamvoral/nginx: %.2f\n", k / n }'
