#!/bin/sh
# Starts the standalone program on a virtual display, in a fresh home and without an audio device,
# waits until its window shows the page (its web view helper process runs), then interrupts it as a
# terminal would (SIGINT, which the program answers by quitting through its normal shutdown).
# Passes when it exits with status 0. Nothing here depends on how fast the machine is: the waits
# are bounded only so that a broken program cannot hang the suite.
set -u
app="$1"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" "$app"
fi
home="$(mktemp -d)"
# The page asks for the update check soon after it opens: the services live on 127.0.0.1 (where
# nothing answers), so no request leaves the machine.
mkdir -p "$home/.config/ZEFPlugin"
printf '{"siteUrl": "http://127.0.0.1:9", "t3kApiUrl": "http://127.0.0.1:9/api/v1"}\n' \
  >"$home/.config/ZEFPlugin/service_config.json"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" "$app" &
program=$!
trap 'kill -9 $program 2>/dev/null; rm -rf "$home"' EXIT

shows_page() {
  for pid in $(ps -o pid= --ppid "$program" 2>/dev/null); do
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- '--juce-gtkwebkitfork-child'; then
      return 0
    fi
  done
  return 1
}

tries=0
until shows_page; do
  if ! kill -0 "$program" 2>/dev/null; then
    wait "$program"
    echo "the standalone program ended (status $?) before it showed its page"
    exit 1
  fi
  tries=$((tries + 1))
  if [ "$tries" -gt 2400 ]; then
    echo "the standalone program never showed its page"
    exit 1
  fi
  sleep 0.1
done

kill -s INT "$program"
wait "$program"
status=$?
trap 'rm -rf "$home"' EXIT
if [ "$status" -ne 0 ]; then
  echo "the standalone program exited with status $status"
  exit 1
fi
echo "the standalone program showed its page and quit cleanly"
