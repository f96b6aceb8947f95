#!/bin/sh
# Starts the standalone program on a virtual display, in a fresh home and without an audio device,
# waits until its window shows the page (its web view helper process runs), then interrupts it as a
# terminal would (SIGINT, which the program answers by quitting through its normal shutdown).
# Passes when it exits with status 0.
set -u
app="$1"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" "$app"
fi
. "$(dirname "$0")/standalone_program.sh"
start_program "$app"
trap 'kill -9 $program 2>/dev/null; rm -rf "$home"' EXIT

wait_until 2400 "the standalone program never showed its page" shows_page
kill -s INT "$program"
wait_until 1200 "the standalone program still runs two minutes after SIGINT" ended "$program"
wait "$program"
status=$?
trap 'rm -rf "$home"' EXIT
if [ "$status" -ne 0 ]; then
  echo "the standalone program exited with status $status"
  exit 1
fi
echo "the standalone program showed its page and quit cleanly"
