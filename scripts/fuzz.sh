#!/usr/bin/env bash
# Runs every fuzz target (or those named) for the given seconds each, several at once, starting from
# the seed corpora in tests/fuzz/corpus, and prints per target: runs, coverage, and any crash,
# time-out or out-of-memory input, minimised. Exits non-zero when anything was found.
#   scripts/fuzz.sh [seconds] [target...]      (default 600 s; FUZZ_JOBS targets at a time)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
jobs=${FUZZ_JOBS:-$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))}
root=$PWD
bin=$root/build/fuzz/tests/fuzz
work=$root/build/fuzz/run
export LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(ls "$bin" | sed -n 's/^fuzz_//p' | sort)
fi

run_one() {
  local name=$1 dir=$work/$1
  rm -rf "$dir/artifacts" && mkdir -p "$dir/corpus" "$dir/artifacts"
  # The work corpus grows; the seeds stay as they are in the repo.
  (cd "$dir" && "$bin/fuzz_$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
     -artifact_prefix="$dir/artifacts/" -close_fd_mask=1 corpus "$root/tests/fuzz/corpus/$name" >"$dir/log" 2>&1) || true
}

echo "fuzzing ${#targets[@]} targets for ${seconds} s each, $jobs at a time; logs in $work/<target>/log"
running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

found=0
printf '%-14s %12s %8s %8s  %s\n' target runs cov ft findings
for name in "${targets[@]}"; do
  dir=$work/$name
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$dir/log" | tail -1 || true)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")
  mapfile -t artifacts < <(find "$dir/artifacts" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' \
                                -o -name 'leak-*' \) | sort)
  printf '%-14s %12s %8s %8s  %s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${#artifacts[@]}"
  for artifact in "${artifacts[@]}"; do
    found=1
    minimised=$dir/artifacts/minimised-$(basename "$artifact")
    # Bounded from outside: minimising a time-out costs up to a time-out per try, and libFuzzer's
    # own time limit holds for each try only.
    (cd "$dir" && timeout -k 10 180 "$bin/fuzz_$name" -minimize_crash=1 -runs=20000 -timeout=25 -rss_limit_mb=2560 \
       -exact_artifact_path="$minimised" "$artifact" >"$dir/minimise.log" 2>&1) || true
    [ -f "$minimised" ] || minimised=$artifact
    echo "    $(basename "$artifact"): $(grep -m1 -E 'invariant broken|ERROR: ' "$dir/log" || echo '?')"
    echo "    minimised input: $minimised ($(stat -c %s "$minimised") bytes)"
  done
done
exit "$found"
