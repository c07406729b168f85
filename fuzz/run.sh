#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build at once, each for SECONDS with JOBS
# parallel jobs, starting from its checked-in corpus.
#   fuzz/run.sh BUILD_DIR SECONDS [JOBS]
# The checked-in corpus is only read: new inputs go to BUILD_DIR/corpus/<t>,
# crashes, hangs and leaks to BUILD_DIR/artifacts/, logs to BUILD_DIR/logs/.
# Fails when any target leaves an artifact.
set -euo pipefail
build=$1
seconds=$2
jobs=${3:-1}
src=$(cd "$(dirname "$0")" && pwd)
targets=(decode encode roundtrip wholefile picture encode_file)
declare -A max_len=([decode]=4096 [encode]=4096 [roundtrip]=8192 [wholefile]=4096
                    [picture]=16384 [encode_file]=8192)

mkdir -p "$build/artifacts" "$build/logs"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/logs/$t"
  args=(-max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-")
  if [ "$jobs" -gt 1 ]; then
    args+=(-jobs="$jobs" -workers="$jobs")
  fi
  (cd "$build/logs/$t" &&
   "$build/fuzz_$t" "${args[@]}" "$build/corpus/$t" "$src/corpus/$t" \
     > "$build/logs/$t/run.log" 2>&1) &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

for t in "${targets[@]}"; do
  runs=$(cat "$build/logs/$t"/*.log 2>/dev/null |
         sed -n 's/^stat::number_of_executed_units: *//p' |
         awk '{s += $1} END {print s + 0}')
  echo "fuzz_$t: $runs executions in ${seconds}s x $jobs job(s)," \
       "corpus $(ls "$build/corpus/$t" | wc -l) new files"
done
if compgen -G "$build/artifacts/*" > /dev/null; then
  echo "fuzz: findings in $build/artifacts:" >&2
  ls -l "$build/artifacts" >&2
  status=1
fi
if [ "$status" != 0 ]; then
  for t in "${targets[@]}"; do
    grep -h -B2 -A20 -E 'ERROR|check failed' "$build/logs/$t"/*.log >&2 || true
  done
fi
exit "$status"
