#!/usr/bin/env bash
# The tests again in sanitizer builds of their own:
#   tools/test-sanitizers.sh thread   the concurrency tests (tests/tsan_tests.txt) under ThreadSanitizer
#   tools/test-sanitizers.sh memory   every test under AddressSanitizer with UndefinedBehaviorSanitizer:
#                                     the model core, plug-in and standalone tests, the VST3 plug-in in
#                                     its host and the standalone program's start and end
#   tools/test-sanitizers.sh memory-core
#                                     the same for the model core and plug-in test binaries only
# Build folders: ZEF_TSAN_BUILD_DIR (build-tsan) and ZEF_ASAN_BUILD_DIR (build-asan); ZEF_JOBS jobs.
# Suppressions, each with the reason, are in tests/sanitizers/ (none for our own code).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${ZEF_JOBS:-$(nproc)}"
supp="$root/tests/sanitizers"

# Runs ctest with a marker of this run in the tests' environment, then stops any process that still
# carries it. Under AddressSanitizer a child the framework forks to run a program can wait for ever,
# before it runs it, on a lock of the sanitizer's allocator that another thread held at the fork: its
# test has passed, but the child spins on and would keep a core busy after the run.
run_ctest() {
  local marker="$$-$RANDOM-$RANDOM" status=0 environ pid left=()
  ZEF_SANITIZER_RUN="$marker" "$@" || status=$?
  for environ in /proc/[0-9]*/environ; do
    if grep -qxz -- "ZEF_SANITIZER_RUN=$marker" "$environ" 2>/dev/null; then
      pid="${environ#/proc/}"
      left+=("${pid%/environ}")
    fi
  done
  if [ ${#left[@]} -gt 0 ]; then
    echo "stopping ${#left[@]} process(es) the tests left running: ${left[*]}"
    kill -KILL "${left[@]}" 2>/dev/null || true
  fi
  return "$status"
}

case "${1:-}" in
thread)
  build="${ZEF_TSAN_BUILD_DIR:-$root/build-tsan}"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEF_TSAN=ON -DZEF_BUILD_BENCH=OFF
  cmake --build "$build" -j "$jobs" --target model_core_tests plugin_tests
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$supp/tsan.supp"
  run_ctest ctest --test-dir "$build" --output-on-failure -j "$jobs" \
    -R "^($(grep -v '^#' tests/tsan_tests.txt | paste -sd'|'))\$"
  ;;
memory | memory-core)
  build="${ZEF_ASAN_BUILD_DIR:-$root/build-asan}"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEF_ASAN=ON -DZEF_BUILD_BENCH=OFF -DZEF_WERROR=ON
  export ASAN_OPTIONS="detect_leaks=1 check_initialization_order=1 strict_init_order=1 detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp print_suppressions=0"
  if [ "$1" = memory-core ]; then
    cmake --build "$build" -j "$jobs" --target model_core_tests plugin_tests
    run_ctest ctest --test-dir "$build" --output-on-failure -j "$jobs" -L '^(model_core_tests|plugin_tests)$'
  else
    cmake --build "$build" -j "$jobs"
    display=()
    if [ -z "${DISPLAY:-}" ]; then display=(xvfb-run -a -s "-screen 0 1600x1000x24"); fi
    run_ctest "${display[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs"
  fi
  ;;
*)
  echo "usage: $0 thread|memory|memory-core" >&2
  exit 2
  ;;
esac
