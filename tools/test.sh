#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

tools/setup.sh

# Our own C++ sources follow .clang-format (the page's sources and generated files are not C++ of ours).
mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' ':!editor/webui/**')
if [ ${#sources[@]} -gt 0 ]; then
  clang-format --dry-run --Werror "${sources[@]}"
fi

jobs="${ZEF_JOBS:-$(nproc)}"
build="${ZEF_BUILD_DIR:-$root/build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEF_WERROR=ON
cmake --build "$build" -j "$jobs"
# Window tests need a display; give them a virtual one when there is none.
display=()
if [ -z "${DISPLAY:-}" ]; then display=(xvfb-run -a -s "-screen 0 1600x1000x24"); fi
"${display[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs"

# Thread checks: the concurrency tests again, under ThreadSanitizer, in a build of their own.
if [ -s tests/tsan_tests.txt ]; then
  tsan="${ZEF_TSAN_BUILD_DIR:-$root/build-tsan}"
  cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=Release -DZEF_TSAN=ON -DZEF_BUILD_BENCH=OFF
  cmake --build "$tsan" -j "$jobs" --target model_core_tests plugin_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -R "$(paste -sd'|' tests/tsan_tests.txt)"
fi

# Page behaviour in headless Chromium.
if [ -f tests/page/package.json ]; then
  (cd tests/page && ZEF_BUILD_DIR="$build" npm test --silent)
fi
echo "All tests passed."
