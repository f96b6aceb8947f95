#!/bin/sh
# Starts the standalone program on a virtual display, in a fresh home and without an audio device,
# lets it run for a few seconds, then interrupts it as a terminal would (SIGINT, which the program
# answers by quitting through its normal shutdown). Passes when it was still running at that point
# and exited with status 0.
set -u
app="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

start="$(date +%s)"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  xvfb-run -a timeout --preserve-status --kill-after=20 --signal=INT 5 "$app"
status=$?
elapsed=$(( $(date +%s) - start ))

if [ "$elapsed" -lt 5 ]; then
  echo "the standalone program ended after ${elapsed} s, before it was asked to quit (status $status)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "the standalone program exited with status $status"
  exit 1
fi
echo "the standalone program ran ${elapsed} s and quit cleanly"
