#!/usr/bin/env bash
# Runs every benchmark of a build folder whose name holds FILTER (all with an empty one): the
# benchmark programs, then the page's and start-up's scripts on the real program's window; any
# further arguments go to each benchmark program. Runs them all and fails at the end when one of
# them failed: a program that exits non-zero, or reports a benchmark ended by an error (Google
# Benchmark reports those and still exits 0), or a script whose checks failed.
#   scripts/run-benches.sh BUILD FILTER [benchmark flags...]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=$1
filter=$2
shift 2

failed=()
results=$(mktemp)
scripts_out=$(mktemp -d)
trap 'rm -rf "$results" "$scripts_out"' EXIT

run_script() {
  dbus-run-session -- /usr/bin/python3 "$1" "$build/app/main/tarnwick_automated" \
    "$build/app/main/tarnwick" "$build/bench"
}

# A smoke run only shows that each benchmark still runs, so the window scripts, which mostly wait
# on the page, run beside the benchmark programs instead of after them; their output follows.
waiting=()
if [ "${TARNWICK_BENCH_SMOKE:-}" = 1 ]; then
  for script in bench/*_bench.py; do
    case "$script" in *"$filter"*) ;; *) continue ;; esac
    out="$scripts_out/$(basename "$script").out"
    run_script "$script" >"$out" 2>&1 &
    waiting+=("$!:$script:$out")
  done
fi
for program in "$build"/bench/*_bench; do
  case "$program" in *"$filter"*) ;; *) continue ;; esac
  echo "== $program"
  rm -f "$results"
  if ! "$program" "$@" --benchmark_out="$results" --benchmark_out_format=json; then
    failed+=("$program")
  elif grep -q '"error_occurred": true' "$results"; then
    failed+=("$program (a benchmark ended by an error)")
  fi
done
if [ "${TARNWICK_BENCH_SMOKE:-}" = 1 ]; then
  for entry in "${waiting[@]}"; do
    IFS=: read -r pid script out <<<"$entry"
    echo "== $script"
    wait "$pid" || failed+=("$script")
    cat "$out"
  done
else
  for script in bench/*_bench.py; do
    case "$script" in *"$filter"*) ;; *) continue ;; esac
    echo "== $script"
    run_script "$script" || failed+=("$script")
  done
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failed[@]}"
  exit 1
fi
