#!/usr/bin/env bash
# Times the JSON routes on bodies of one object with 80,000 keys (about 1.3 MB), and with 40,000
# and 400,000 keys (about 0.9 and 9.6 MB) that are all one word in different letter case:
# creating and renaming a profile, changing a vehicle, sharing it, the journal import and the
# fuel-log confirm, an entry, a charge, a batch of entries, the import preview, the booklet, an
# interval, a tyre swap and the settings, against the sample fleet. Keys match in any letter
# case, yet reading such a body is linear in its size whatever its keys, so each answer comes
# within 0.5 s; the script exits 1 when one does not. A body of a million keys (about
# 15 MB, refused by the 10 MiB body limit) and one of 600,000 keys (9 MB, under it) are timed too, for the record.
# Usage: bench/json_keys.sh [path/to/kamvoral]
set -euo pipefail
BIN=${1:-build/kamvoral}
SECS=1
source "$(dirname "$0")/lib.sh"
GOAL=0.5

start_kamvoral -seed
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$KPORT/health" >/dev/null && break
  sleep 0.1
done
CAR=$(sqlite3 "$WORK/bench.db" "SELECT id FROM cars ORDER BY id LIMIT 1")
VIEWER=$(curl -sf -X POST -H 'Content-Type: application/json' -d '{"name":"Leser"}' \
  "http://127.0.0.1:$KPORT/api/profiles" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')

# body FILE KEYS PREFIX-JSON: one object of the prefix's members followed by KEYS filler keys.
body() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
path, n, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(path, "w") as f:
    f.write("{" + prefix)
    f.write(",".join('"k%07d":"v"' % i for i in range(n)))
    f.write("}")
PY
}

# variants FILE KEYS PREFIX-JSON: one object of the prefix's members followed by KEYS distinct
# spellings of one word that differ only in letter case (17 letters, or more for more keys).
variants() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
path, n, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3]
word = "odometerreadingsofthecar"[:max(17, n.bit_length())]
def spelling(i):
    return "".join(c.upper() if i >> b & 1 else c for b, c in enumerate(word))
with open(path, "w") as f:
    f.write("{" + prefix)
    f.write(",".join('"%s":0' % spelling(i) for i in range(n)))
    f.write("}")
PY
}

# timed LABEL METHOD PATH FILE: prints the status and seconds of one request.
timed() {
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -X "$2" -H 'Content-Type: application/json' -H 'Expect:' \
    --data-binary "@$4" "http://127.0.0.1:$KPORT$3"
}

MISSED=0
check() {  # LABEL METHOD PATH PREFIX
  for form in "body 80000 keys" "variants 40000 case-variant keys" "variants 400000 case-variant keys"; do
    read -r make n what <<<"$form"
    "$make" "$WORK/body.json" "$n" "$4"
    read -r status secs < <(timed "$1" "$2" "$3" "$WORK/body.json")
    awk -v l="$1" -v s="$secs" -v st="$status" -v g="$GOAL" -v n="$n" -v w="$what" -v b="$(wc -c <"$WORK/body.json")" 'BEGIN {
        ok = s <= g && st != "000" && st < 500
        printf "%d %s %s (%d bytes): status %s in %.3f s (goal: at most %.1f s) %s\n", n, w, l, b, st, s, g, ok ? "ok" : "MISSED"
        exit ok ? 0 : 1 }' || MISSED=1
  done
}

ENTRY=$(sqlite3 "$WORK/bench.db" "SELECT id FROM entries WHERE car_id = '$CAR' LIMIT 1")
check "POST /api/profiles" POST /api/profiles '"name":"Viele Schlüssel",'
check "PATCH /api/profiles/{id}" PATCH "/api/profiles/$VIEWER" '"name":"Leserin",'
check "PUT /api/cars/{id}" PUT "/api/cars/$CAR" '"make":"Volvo","model":"V70","model_year":2012,'
check "POST /api/cars/{id}/shares" POST "/api/cars/$CAR/shares" "\"profile_id\":\"$VIEWER\",\"role\":\"viewer\","
check "POST /api/cars/{id}/entries/import" POST "/api/cars/$CAR/entries/import" '"csv_text":"Datum;Betrag\n2024-01-01;10",'
check "POST /api/cars/{id}/entries/import/tankbuch/confirm" POST "/api/cars/$CAR/entries/import/tankbuch/confirm" '"rows":[],'
check "POST /api/cars/{id}/entries" POST "/api/cars/$CAR/entries" '"date":"2024-01-01","category":"other","amount":"10",'
check "PUT /api/entries/{id}" PUT "/api/entries/$ENTRY" '"date":"2024-01-01","amount":"10",'
check "POST /api/cars/{id}/charges" POST "/api/cars/$CAR/charges" '"name":"Versicherung","amount":"10",'
check "POST /api/cars/{id}/entries/batch" POST "/api/cars/$CAR/entries/batch" '"entries":[],'
check "POST /api/cars/{id}/entries/preview" POST "/api/cars/$CAR/entries/preview" '"csv_text":"Datum;Betrag",'
check "POST /api/cars/{id}/booklet" POST "/api/cars/$CAR/booklet" '"records":[],'
check "POST /api/cars/{id}/intervals" POST "/api/cars/$CAR/intervals" '"item":"oil",'
check "POST /api/cars/{id}/swap" POST "/api/cars/$CAR/swap" '"date":"2024-01-01",'
check "POST /api/cars/{id}/edit" POST "/api/cars/$CAR/edit" '"tabId":"t1",'
check "POST /api/settings" POST /api/settings '"locale":"de",'

for n in 600000 1000000; do
  body "$WORK/big.json" "$n" '"name":"Viele",'
  read -r status secs < <(timed big POST /api/profiles "$WORK/big.json")
  echo "$n keys POST /api/profiles ($(wc -c <"$WORK/big.json") bytes): status $status in $secs s (for the record)"
done
curl -sf "http://127.0.0.1:$KPORT/health" >/dev/null || { echo "bench: the server stopped answering" >&2; MISSED=1; }
exit "$MISSED"
