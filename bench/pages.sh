#!/usr/bin/env bash
# Loads the section pages of the sample fleet (GET /uebersicht, /fahrzeuge, /termine, /vergleich)
# with wrk (64 connections) against kamvoral and, in the same run, against nginx serving the
# bytes kamvoral answered for the same page as a static file on loopback. Prints both rates and
# their ratio for each page. The goal is a ratio of at least 0.25 for every page; the script
# exits 1 when one misses it.
# Usage: bench/pages.sh [path/to/kamvoral] [seconds]
set -euo pipefail
BIN=${1:-build/kamvoral}
SECS=${2:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/lib.sh"
PAGES=(/uebersicht /fahrzeuge /termine /vergleich)

start_kamvoral -seed
mkdir -p "$WORK/www"
locations=""
for p in "${PAGES[@]}"; do
  locations+="location = $p { default_type text/html; alias $WORK/www$p.html; }
    "
done
start_nginx "$locations"
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$KPORT/health" >/dev/null && break
  sleep 0.1
done
for p in "${PAGES[@]}"; do
  curl -sf -o "$WORK/www$p.html" "http://127.0.0.1:$KPORT$p"
done
wait_for /uebersicht

for p in "${PAGES[@]}"; do
  wrk -t4 -c64 -d1s "http://127.0.0.1:$KPORT$p" >/dev/null  # warm-up
  K=$(rate "http://127.0.0.1:$KPORT$p")
  N=$(rate "http://127.0.0.1:$NPORT$p")
  report "$p ($(wc -c <"$WORK/www$p.html") bytes)" "$K" "$N" 0.25
done
exit "$MISSED"
