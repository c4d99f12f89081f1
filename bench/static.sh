#!/usr/bin/env bash
# Loads GET /static/kamvoral.css with wrk (64 connections) against kamvoral and, in the same run,
# against nginx serving the same file from disk on loopback; first uncompressed, then with
# "Accept-Encoding: br". Prints both rates and their ratio for each. The goal is a ratio of at
# least 0.5 uncompressed; the script exits 1 when it is missed.
# nginx-light has no Brotli module, so in the second run nginx sends the file as it is while
# kamvoral compresses every response at quality 6: that ratio shows the cost of compression.
# Usage: bench/static.sh [path/to/kamvoral] [seconds]
set -euo pipefail
BIN=${1:-build/kamvoral}
SECS=${2:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
KPID=""
NPID=""
trap '[[ -n $KPID ]] && kill $KPID 2>/dev/null; [[ -n $NPID ]] && kill $NPID 2>/dev/null; rm -rf "$WORK"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
KPORT=$(free_port)
NPORT=$(free_port)
FILE=/static/kamvoral.css

mkdir -p "$WORK/www/static"
cp "$ROOT/resources/static/kamvoral.css" "$WORK/www/static/kamvoral.css"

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
  types { text/css css; }
  server {
    listen 127.0.0.1:$NPORT;
    root $WORK/www;
    location /static/ { add_header Cache-Control no-cache; add_header Vary Accept-Encoding; }
  }
}
CONF
nginx -c "$WORK/nginx.conf" -g 'daemon off;' &
NPID=$!

for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$KPORT/health" >/dev/null && curl -sf "http://127.0.0.1:$NPORT$FILE" >/dev/null && break
  sleep 0.1
done
if ! curl -sf -o "$WORK/served.css" "http://127.0.0.1:$KPORT$FILE" || ! cmp -s "$WORK/served.css" "$WORK/www/static/kamvoral.css"; then
  echo "static: kamvoral does not serve $FILE as it is in resources/static" >&2
  exit 2
fi

rate() { wrk -t4 -c64 -d"${SECS}s" "$@" | awk '/Requests\/sec/ {print $2}'; }
wrk -t4 -c64 -d1s "http://127.0.0.1:$KPORT$FILE" >/dev/null  # warm-up

K=$(rate "http://127.0.0.1:$KPORT$FILE")
N=$(rate "http://127.0.0.1:$NPORT$FILE")
KB=$(rate -H "Accept-Encoding: br" "http://127.0.0.1:$KPORT$FILE")
NB=$(rate -H "Accept-Encoding: br" "http://127.0.0.1:$NPORT$FILE")

echo "kamvoral $FILE: $K req/s"
echo "nginx    $FILE: $N req/s"
awk -v k="$K" -v n="$N" 'BEGIN { printf "ratio kamvoral/nginx: %.2f\n", k / n }'
echo "kamvoral $FILE (br): $KB req/s"
echo "nginx    $FILE (br asked, sent as is): $NB req/s"
awk -v k="$KB" -v n="$NB" 'BEGIN { printf "ratio kamvoral/nginx (br): %.2f\n", k / n }'
awk -v k="$K" -v n="$N" 'BEGIN { exit (k / n >= 0.5) ? 0 : 1 }'
