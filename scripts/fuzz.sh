#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for FUZZ_SECONDS each, FUZZ_JOBS at a time, and prints
# per target its executions per second and what it found. New inputs go into a working corpus in
# the build folder; the seeds under tests/fuzz/corpus are only read. An input that crashes a
# target is kept as BUILD/fuzz-artifacts/NAME/crash-…: add it to the target's seeds with the fix.
#
#   scripts/fuzz.sh BUILD [NAME...]     (default: every target)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/fuzz.sh BUILD [NAME...]}
shift
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-4}

targets=("$@")
if ((${#targets[@]} == 0)); then
  for bin in "$build"/tests/fuzz/fuzz_*; do targets+=("$(basename "$bin" | sed 's/^fuzz_//')"); done
fi
((${#targets[@]})) || { echo "fuzz: no targets in $build/tests/fuzz" >&2; exit 1; }

logs="$build/fuzz-logs"
mkdir -p "$logs"
run_one() {
  local name=$1 bin="$build/tests/fuzz/fuzz_$1"
  local work="$build/fuzz-corpus/$name" art="$build/fuzz-artifacts/$name/"
  mkdir -p "$work" "$art"
  local extra=()
  # libvips decodes on threads of its own, whose buffers LeakSanitizer, looking in the middle of
  # a run, takes for lost; the replay in the test suite checks these targets for leaks at exit.
  # The same holds at the end of a run, when the sanitizer looks once more.
  local asan="${ASAN_OPTIONS:-}"
  case "$name" in image_header | pdf_header) extra+=(-detect_leaks=0); asan="${asan:+$asan:}detect_leaks=0" ;; esac
  # The request reader's limits on the head (64 KiB for the target, 64 KiB for the fields) are
  # only reached by longer inputs.
  local max_len=65536
  case "$name" in request_reader) max_len=262144 ;; esac
  # More than 5 s for one input is a hang.
  ASAN_OPTIONS="$asan" "$bin" "$work" "tests/fuzz/corpus/$name" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
    -max_len="$max_len" -artifact_prefix="$art" -print_final_stats=1 "${extra[@]}" >"$logs/$name.log" 2>&1
  echo $? >"$logs/$name.rc"
}

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
running=0
for name in "${targets[@]}"; do
  [[ -x "$build/tests/fuzz/fuzz_$name" ]] || { echo "fuzz: no target $name" >&2; exit 1; }
  run_one "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-22s %12s %10s %8s  %s\n' target executions exec/s corpus result
for name in "${targets[@]}"; do
  log="$logs/$name.log"
  rc=$(cat "$logs/$name.rc" 2>/dev/null || echo 1)
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  units=$(ls "$build/fuzz-corpus/$name" | wc -l)
  result=ok
  if [[ "$rc" != 0 ]]; then
    failed=1
    result="FAILED ($(grep -m1 -oE 'ERROR: [A-Za-z]+: [^ ]+|ERROR: libFuzzer: [a-z-]+|check failed: .*' "$log" || echo "exit $rc")); see $log"
  fi
  printf '%-22s %12s %10s %8s  %s\n' "$name" "${execs:-?}" "${rate:-?}" "$units" "$result"
done
exit $failed
