#!/usr/bin/env bash
# Loads GET /static/kamvoral.css with wrk (64 connections) against kamvoral and, in the same run,
# against nginx serving the same file from disk on loopback; first uncompressed, then with
# "Accept-Encoding: br". Prints both rates and their ratio for each. The goal is a ratio of at
# least 0.5 for both; the script exits 1 when one is missed.
# nginx-light has no Brotli module, so in the second run nginx sends the file as it is while
# kamvoral sends its compressed form (made once, then kept).
# Usage: bench/static.sh [path/to/kamvoral] [seconds]
set -euo pipefail
BIN=${1:-build/kamvoral}
SECS=${2:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/lib.sh"
FILE=/static/kamvoral.css

mkdir -p "$WORK/www/static"
cp "$ROOT/resources/static/kamvoral.css" "$WORK/www/static/kamvoral.css"

start_kamvoral
start_nginx "root $WORK/www;
    location /static/ { add_header Cache-Control no-cache; add_header Vary Accept-Encoding; }"
wait_for "$FILE"
if ! curl -sf -o "$WORK/served.css" "http://127.0.0.1:$KPORT$FILE" || ! cmp -s "$WORK/served.css" "$WORK/www/static/kamvoral.css"; then
  echo "static: kamvoral does not serve $FILE as it is in resources/static" >&2
  exit 2
fi

wrk -t4 -c64 -d1s "http://127.0.0.1:$KPORT$FILE" >/dev/null  # warm-up

K=$(rate "http://127.0.0.1:$KPORT$FILE")
N=$(rate "http://127.0.0.1:$NPORT$FILE")
KB=$(rate -H "Accept-Encoding: br" "http://127.0.0.1:$KPORT$FILE")
NB=$(rate -H "Accept-Encoding: br" "http://127.0.0.1:$NPORT$FILE")

report "$FILE" "$K" "$N" 0.5
report "$FILE (br; nginx sends it as is)" "$KB" "$NB" 0.5
exit "$MISSED"
