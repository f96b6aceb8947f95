#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test. Every stage runs, whatever an earlier
# one gave (a stage that needs a failed build says so); each prints its verdict, and the script
# exits non-zero when any failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

set -e
tools/setup.sh
set +e

jobs="${ZEF_JOBS:-$(nproc)}"
build="${ZEF_BUILD_DIR:-$root/build}"
# Window tests need a display; give them a virtual one when there is none.
display=()
if [ -z "${DISPLAY:-}" ]; then display=(xvfb-run -a -s "-screen 0 1600x1000x24"); fi

verdicts=()
failed=0
# Each stage's output is kept, so that the end of the run can repeat what a failed stage said last:
# a log shown only by its tail still names what failed.
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
failed_logs=()
# stage NAME COMMAND...: runs the command, prints and records its verdict and time.
stage() {
  local name="$1"
  shift
  echo "==== $name"
  local start=$SECONDS
  local log="$logs/${#verdicts[@]}.log"
  if "$@" 2>&1 | tee "$log"; then
    verdicts+=("passed  $name ($((SECONDS - start)) s)")
    echo "==== $name: passed"
    return 0
  fi
  verdicts+=("FAILED  $name ($((SECONDS - start)) s)")
  failed_logs+=("$name:$log")
  echo "==== $name: FAILED"
  failed=1
  return 1
}
# What a failed stage printed last (ctest's list of failed tests), and the page test runner's failing
# tests, which its report names only where they ran.
repeat_failures() {
  local entry
  for entry in "${failed_logs[@]}"; do
    echo
    echo "==== what \"${entry%%:*}\" printed of its failures, then its last lines"
    grep -a -E '^[[:space:]]*not ok ' "${entry#*:}" | head -n 40
    tail -n 40 "${entry#*:}"
  done
}
# skipped NAME WHY: records a stage that could not run because one it needs failed.
skipped() {
  verdicts+=("FAILED  $1 (not run: $2)")
  echo "==== $1: FAILED (not run: $2)"
  failed=1
}

# Our own C++ sources follow .clang-format (the page's sources and generated files are not C++ of ours).
check_format() {
  local sources
  mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' ':!editor/webui/**')
  [ ${#sources[@]} -eq 0 ] || clang-format --dry-run --Werror "${sources[@]}"
}

build_release() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEF_WERROR=ON && cmake --build "$build" -j "$jobs"
}

# Page behaviour in headless Chromium.
run_page() {
  (cd tests/page && ZEF_BUILD_DIR="$build" npm test --silent)
}

stage "format" check_format
if stage "build" build_release; then
  stage "tests" "${display[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs"
  stage "page tests" run_page
else
  skipped "tests" "the build failed"
  skipped "page tests" "the build failed"
fi
# The concurrency tests under ThreadSanitizer (see tools/test-sanitizers.sh, which also has the
# AddressSanitizer builds that run by hand).
stage "thread checks" tools/test-sanitizers.sh thread

if [ "$failed" -ne 0 ]; then repeat_failures; fi
echo
echo "Stages:"
printf '  %s\n' "${verdicts[@]}"
if [ "$failed" -ne 0 ]; then
  echo "Some stages failed."
  exit 1
fi
echo "All tests passed."
