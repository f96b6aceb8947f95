#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a time budget, starting from a seed corpus our own writers make.
#
#   tools/fuzz.sh [seconds per target] [target ...]
#
# Every target for a few seconds (the default), or a longer search for one target or all:
#   ZEF_FUZZ_BUILD_DIR=$PWD/build-fuzz tools/fuzz.sh 3600 model_file
#   tools/fuzz.sh 600
# ZEF_FUZZ_RUNS=<n> runs each target for n executions instead of a time, and ZEF_FUZZ_PARALLEL=<p>
# runs p targets at a time (one core each), e.g. a million executions of every target:
#   ZEF_FUZZ_RUNS=1000000 ZEF_FUZZ_PARALLEL=3 tools/fuzz.sh
# ZEF_FUZZ_WORKERS=<w> runs each target as w processes at once sharing its corpus (one core each),
# each for its share of ZEF_FUZZ_RUNS or for the whole time; the executions reported are their sum:
#   ZEF_FUZZ_RUNS=1000000 ZEF_FUZZ_WORKERS=3 tools/fuzz.sh 0 plugin_state
# Corpora grow in $ZEF_FUZZ_BUILD_DIR/corpus/<target> and are kept between runs. A finding stops
# that target's run and leaves its input as crash-*, leak-*, oom-* or timeout-* in
# findings/<target>; once it is fixed, copy the input into tests/fuzz/regressions/<target>/ so CTest
# replays it. Where bwrap is installed, the targets run with the file system read-only apart from
# their own folders below the build directory, and with HOME in memory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-5}"
shift || true
build="${ZEF_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${ZEF_JOBS:-$(nproc)}"
runs="${ZEF_FUZZ_RUNS:-}"
parallel="${ZEF_FUZZ_PARALLEL:-1}"
workers="${ZEF_FUZZ_WORKERS:-1}"
# Allocation and free stacks in reports five frames deep rather than thirty: recording them took a
# tenth to a quarter of the targets' time, and replaying a finding gives the full ones.
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=5}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEF_BUILD_BENCH=OFF -DZEF_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
mapfile -t all < <(cd tests/fuzz && ls fuzz_*.cpp | sed -e 's/^fuzz_//' -e 's/\.cpp$//')
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all[@]}"); fi
cmake --build "$build" -j "$jobs" --target zef_fuzz_seeds $(printf 'fuzz_%s ' "${targets[@]}")

if [ -n "$runs" ]; then budget=(-runs="$(((runs + workers - 1) / workers))"); else budget=(-max_total_time="$seconds"); fi
if [ "$workers" -gt 1 ]; then budget+=(-jobs="$workers" -workers="$workers"); fi
sandbox=()
if command -v bwrap >/dev/null && bwrap --ro-bind / / true 2>/dev/null; then
  sandbox=(bwrap --ro-bind / / --dev /dev --proc /proc --tmpfs /tmp --dir /tmp/home --bind "$build" "$build" --)
fi

# One target: its seeds, then the fuzzer. The memory budget: no single allocation above 512 MiB
# and at most 2 GiB resident, so a small input that makes a reader allocate without bound is a
# finding.
run_target() {
  local target="$1"
  local corpus="$build/corpus/$target" seeds="$build/seeds/$target"
  local findings="$build/findings/$target" home="$build/fuzz-home/$target"
  local log="$build/fuzz_$target.log" workdir="$build/fuzz-jobs/$target"
  rm -rf "$seeds" "$home" "$workdir"
  mkdir -p "$corpus" "$findings" "$home" "$workdir"
  HOME="$home" "$build/tests/fuzz/zef_fuzz_seeds" "$target" "$seeds"
  # In the sandbox the target's HOME is in memory: the framework syncs every file it writes to disk,
  # which would otherwise bound the rate of every target that writes files.
  local fuzzHome="$home"
  if [ ${#sandbox[@]} -gt 0 ]; then fuzzHome=/tmp/home; fi
  # Leaks are looked for when the run ends (and after every input when CTest replays the
  # regressions), not after each input here: with the targets' background threads many inputs
  # look like leaks until the whole heap is scanned, which took up to 40 % of a target's time.
  # Workers write their logs (fuzz-<n>.log) to the working folder.
  (cd "$workdir" && HOME="$fuzzHome" "${sandbox[@]}" "$build/tests/fuzz/fuzz_$target" "${budget[@]}" \
    -artifact_prefix="$findings/" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=20 -detect_leaks=0 \
    -print_final_stats=1 "$corpus" "$seeds" >"$log" 2>&1)
}

failed=()
declare -A running=() # pid -> target
finish_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local target="${running[$pid]}"
  unset "running[$pid]"
  # With workers, the main log also carries a copy of each worker's log: count the workers' own.
  local executed logs=("$build/fuzz_$target.log")
  if [ "$workers" -gt 1 ]; then logs=("$build/fuzz-jobs/$target"/fuzz-*.log); fi
  executed="$(awk '/^stat::number_of_executed_units/ {sum += $2; found = 1} END {if (found) print sum}' \
    "${logs[@]}" 2>/dev/null || true)"
  echo "== fuzz_$target: ${executed:-?} executions"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/fuzz_$target.log"
    echo "fuzz_$target found something (input in $build/findings/$target, log in $build/fuzz_$target.log)"
    failed+=("$target")
  fi
}
for target in "${targets[@]}"; do
  if [ ${#running[@]} -ge "$parallel" ]; then finish_one; fi
  run_target "$target" &
  running[$!]="$target"
done
while [ ${#running[@]} -gt 0 ]; do finish_one; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Findings in: ${failed[*]}"
  exit 1
fi
echo "Fuzzing found nothing."
