#!/usr/bin/env bash
# Loads the section pages of the sample fleet (GET /uebersicht, /fahrzeuge, /termine, /vergleich)
# and the page of its first vehicle (/fahrzeug/{id}) with wrk (64 connections) against kamvoral and, in the same run, against nginx serving the
# bytes kamvoral answered for the same page as a static file on loopback. Prints both rates and
# their ratio for each page. While nothing changes, a page is answered from the pages kept, on
# the thread its request arrives on; the goal is a ratio of at least 0.85 for every page; the
# script exits 1 when one misses it.
# Usage: bench/pages.sh [path/to/kamvoral] [seconds]
set -euo pipefail
BIN=${1:-build/kamvoral}
SECS=${2:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/lib.sh"
PAGES=(/uebersicht /fahrzeuge /termine /vergleich)
declare -A GOAL=([/uebersicht]=0.85 [/fahrzeuge]=0.85 [/termine]=0.85 [/vergleich]=0.85)

start_kamvoral -seed
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$KPORT/health" >/dev/null && break
  sleep 0.1
done
CAR=$(sqlite3 "$WORK/bench.db" "SELECT id FROM cars ORDER BY id LIMIT 1")
PAGES+=("/fahrzeug/$CAR")
GOAL[/fahrzeug/$CAR]=0.85
mkdir -p "$WORK/www/fahrzeug"
locations=""
for p in "${PAGES[@]}"; do
  locations+="location = $p { default_type text/html; alias $WORK/www$p.html; }
    "
done
start_nginx "$locations"
for p in "${PAGES[@]}"; do
  curl -sf -o "$WORK/www$p.html" "http://127.0.0.1:$KPORT$p"
done
wait_for /uebersicht

for p in "${PAGES[@]}"; do
  wrk -t4 -c64 -d1s "http://127.0.0.1:$KPORT$p" >/dev/null  # warm-up
  K=$(rate "http://127.0.0.1:$KPORT$p")
  N=$(rate "http://127.0.0.1:$NPORT$p")
  report "$p ($(wc -c <"$WORK/www$p.html") bytes)" "$K" "$N" "${GOAL[$p]}"
done
exit "$MISSED"
