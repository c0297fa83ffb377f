#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-fuzz/) and runs each for SECONDS
# (default 60), one process each, MENDWELL_FUZZ_JOBS of them at a time
# (default 1):
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Each target's corpus grows in build-fuzz/corpus/<target>/, seeded from the
# committed seeds in tests/fuzz/corpus/<target>/; findings (crashes, inputs
# over 10 s, sanitizer reports) go to build-fuzz/crashes/. The runs, their
# executions and CPU time are appended to build-fuzz/fuzz-log.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
jobs=${MENDWELL_FUZZ_JOBS:-1}
if ! [[ $seconds =~ ^[1-9][0-9]*$ && $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: [MENDWELL_FUZZ_JOBS=N] scripts/fuzz.sh [SECONDS] [TARGET...] (whole numbers above 0)" >&2
  exit 2
fi
bash scripts/install-deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMENDWELL_FUZZ=ON -DMENDWELL_TESTS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
cmake --build build-fuzz --target "${targets[@]}"
mkdir -p build-fuzz/crashes
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each run's scan logs and recovered files go to a folder of its own, in
# memory where /dev/shm has room, removed when the run ends (also after a
# finding, when the fuzzer leaves without cleaning up).
work_base=/tmp
if [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 {print $4}')" -gt $((1 << 20)) ]; then
  work_base=/dev/shm
fi
work_root=$(mktemp -d "$work_base/mendwell-fuzz-XXXXXX")
# Every job in a process group of its own, so that a run stopped early
# (Ctrl-C, a CI time limit) stops its fuzzers too.
set -m
trap 'for job in $(jobs -p); do kill -- -"$job" 2>/dev/null || true; done; rm -rf "$work_root"' EXIT

# Runs one target; its line goes to the log, its exit status says whether it
# found something.
fuzz_one() {
  local target=$1 corpus=build-fuzz/corpus/$1 log=build-fuzz/$1.log start rc runs cpu line work
  mkdir -p "$corpus"
  cp -n tests/fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  echo "== $target ($seconds s)"
  start=$(date +%s)
  work=$(mktemp -d "$work_root/$target-XXXXXX")
  set +e
  MENDWELL_FUZZ_WORK=$work /usr/bin/env time -f '%U %S' -o build-fuzz/$target.time \
    build-fuzz/bin/$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=$((1 << 20)) \
    -print_final_stats=1 -artifact_prefix=build-fuzz/crashes/$target- "$corpus" >"$log" 2>&1
  rc=$?
  set -e
  rm -rf "$work"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cpu=$(awk '{printf "%.0f", $1 + $2}' build-fuzz/$target.time 2>/dev/null || echo "?")
  line="$(date -u +%FT%TZ) $target seconds=$(( $(date +%s) - start )) cpu=${cpu}s executions=${runs:-?} corpus=$(ls "$corpus" | wc -l) exit=$rc"
  echo "$line" | tee -a build-fuzz/fuzz-log.txt
  if [ $rc -ne 0 ]; then
    grep -m3 -E 'ERROR|runtime error|Test unit written' "$log" || tail -5 "$log"
    return 1
  fi
}

status=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
