#!/bin/sh
# Starts the standalone program on a virtual display, waits for its web view helper process (the
# program started again with --juce-gtkwebkitfork-child), ends the program with the given signal
# (KILL by default, as a crash or a forced quit would) and checks that the helper goes too.
set -u
app="$1"
signal="${2:-KILL}"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" "$app" "$signal"
fi
home="$(mktemp -d)"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" "$app" &
parent=$!
trap 'kill -9 $parent 2>/dev/null; rm -rf "$home"' EXIT

helper_of() {
  for pid in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- '--juce-gtkwebkitfork-child'; then
      echo "$pid"
      return
    fi
  done
}

# Waiting is bounded only so that a broken start cannot hang the suite.
helper=""
tries=0
while [ -z "$helper" ]; do
  if ! kill -0 "$parent" 2>/dev/null; then
    echo "the standalone program ended before its web view started"
    exit 1
  fi
  tries=$((tries + 1))
  if [ "$tries" -gt 1200 ]; then
    echo "no web view helper process appeared"
    exit 1
  fi
  sleep 0.1
  helper="$(helper_of "$parent")"
done

kill -s "$signal" "$parent"
wait "$parent" 2>/dev/null
tries=0
while kill -0 "$helper" 2>/dev/null && [ "$(ps -o stat= -p "$helper" | cut -c1)" != "Z" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ]; then
    echo "the web view helper $helper still runs a minute after its parent ended by SIG$signal"
    kill -9 "$helper"
    exit 1
  fi
  sleep 0.1
done
echo "the web view helper ended with its parent (SIG$signal)"
