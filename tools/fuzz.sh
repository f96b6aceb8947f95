#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a time budget, starting from a seed corpus our own writers make.
#
#   tools/fuzz.sh [seconds per target] [target ...]
#
# The test command runs every target for a few seconds. For a real search run longer, e.g.
#   ZEF_FUZZ_BUILD_DIR=$PWD/build-fuzz tools/fuzz.sh 3600 model_file
# Corpora grow in $ZEF_FUZZ_BUILD_DIR/corpus/<target> and are kept between runs. A finding stops
# the run and leaves its input as crash-*, leak-*, oom-* or timeout-* in findings/<target>; once it
# is fixed, copy the input into tests/fuzz/regressions/<target>/ so CTest replays it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-5}"
shift || true
build="${ZEF_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${ZEF_JOBS:-$(nproc)}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEF_BUILD_BENCH=OFF -DZEF_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
mapfile -t all < <(cd tests/fuzz && ls fuzz_*.cpp | sed -e 's/^fuzz_//' -e 's/\.cpp$//')
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all[@]}"); fi
cmake --build "$build" -j "$jobs" --target zef_fuzz_seeds $(printf 'fuzz_%s ' "${targets[@]}")

# The memory budget: no single allocation above 512 MiB and at most 2 GiB resident, so a small
# input that makes a reader allocate without bound is a finding.
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  seeds="$build/seeds/$target"
  findings="$build/findings/$target"
  home="$build/fuzz-home/$target"
  rm -rf "$seeds" "$home"
  mkdir -p "$corpus" "$findings" "$home"
  HOME="$home" "$build/tests/fuzz/zef_fuzz_seeds" "$target" "$seeds"
  log="$build/fuzz_$target.log"
  echo "== fuzz_$target for ${seconds}s"
  status=0
  (HOME="$home" "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -artifact_prefix="$findings/" \
     -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=20 -print_final_stats=1 \
     "$corpus" "$seeds" >"$log" 2>&1) || status=$?
  grep -E "^stat::number_of_executed_units" "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz_$target found something (input in $findings, full log in $log)"
    exit 1
  fi
done
echo "Fuzzing found nothing."
