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
# ZEF_FUZZ_WORKERS=<w> runs w instances of each target (one core each) that share its corpus, each
# with a HOME of its own; ZEF_FUZZ_RUNS is then the total of their executions, e.g.
#   ZEF_FUZZ_RUNS=1000000 ZEF_FUZZ_WORKERS=2 tools/fuzz.sh 0 page_events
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

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEF_BUILD_BENCH=OFF -DZEF_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
mapfile -t all < <(cd tests/fuzz && ls fuzz_*.cpp | sed -e 's/^fuzz_//' -e 's/\.cpp$//')
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all[@]}"); fi
cmake --build "$build" -j "$jobs" --target zef_fuzz_seeds $(printf 'fuzz_%s ' "${targets[@]}")

if [ -n "$runs" ]; then
  budget=(-runs="$(((runs + workers - 1) / workers))")
else
  budget=(-max_total_time="$seconds")
fi
# Allocation and free stacks of 8 frames rather than 30: unwinding them at every allocation cost a
# fifth of the time of the targets that allocate most; a finding is replayed with full stacks.
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=8}"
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
  rm -rf "$seeds" "$home" "$home".[0-9]* "$build/fuzz_$target".[0-9]*.log
  mkdir -p "$corpus" "$findings" "$home"
  # In the sandbox the target's HOME is in memory: the framework syncs every file it writes to disk,
  # which would otherwise bound the rate of every target that writes files.
  local fuzzHome="$home"
  if [ ${#sandbox[@]} -gt 0 ]; then fuzzHome=/tmp/home; fi
  # Seeds that name library files name them where the fuzzed program has them.
  HOME="$home" ZEF_FUZZ_HOME="$fuzzHome" "$build/tests/fuzz/zef_fuzz_seeds" "$target" "$seeds"
  # Leaks are looked for when the run ends (and after every input when CTest replays the
  # regressions), not after each input here: the targets' shared processor, editor and background
  # threads keep what they are given, so nearly every input looks like a leak until the whole heap is
  # scanned, which libFuzzer does after running the input twice (up to 40 % of a target's time).
  local options=(-detect_leaks=0)
  case "$target" in
    page_events)
      # The page posts what it queued since its last batch: a few events, seldom more than a few
      # kilobytes. Longer batches only repeat handlers, each costing a library rescan or a load.
      options+=(-max_len=16384) ;;
  esac
  # Each worker's sandbox has a memory of its own, and so a HOME of its own.
  local worker pids=() status=0
  for ((worker = 1; worker <= workers; worker++)); do
    local log="$build/fuzz_$target.log" workerHome="$fuzzHome"
    if [ "$worker" -gt 1 ]; then
      log="$build/fuzz_$target.$worker.log"
      if [ ${#sandbox[@]} -eq 0 ]; then workerHome="$home.$worker" && mkdir -p "$workerHome"; fi
    fi
    HOME="$workerHome" "${sandbox[@]}" "$build/tests/fuzz/fuzz_$target" "${budget[@]}" \
      -artifact_prefix="$findings/" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=20 -print_final_stats=1 \
      "${options[@]}" "$corpus" "$seeds" >"$log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
  return "$status"
}

failed=()
declare -A running=() # pid -> target
finish_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local target="${running[$pid]}"
  unset "running[$pid]"
  local executed logs=("$build/fuzz_$target.log")
  shopt -s nullglob
  logs+=("$build/fuzz_$target".[0-9]*.log)
  shopt -u nullglob
  executed="$(grep -hE '^stat::number_of_executed_units' "${logs[@]}" | awk '{n += $2} END {if (NR) print n}' || true)"
  echo "== fuzz_$target: ${executed:-?} executions"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "${logs[@]}"
    echo "fuzz_$target found something (input in $build/findings/$target, logs in ${logs[*]})"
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
