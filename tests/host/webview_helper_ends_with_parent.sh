#!/bin/sh
# Starts the standalone program on a virtual display, waits for its web view helper process (the
# program started again with --juce-gtkwebkitfork-child), ends the program with the given signal
# (KILL by default, as a crash or a forced quit would) and checks that the program and the helper
# both end.
#
# With "stalled" as the third argument the helper is stopped before the program is told to end, so
# it cannot answer the program's request to quit, and is let go only once the program has sent it
# SIGTERM: the way a helper too busy to quit in time is ended.
set -u
app="$1"
signal="${2:-KILL}"
stalled="${3:-}"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" "$app" "$signal" "$stalled"
fi
home="$(mktemp -d)"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" "$app" &
parent=$!
helper=""
trap 'kill -9 $parent 2>/dev/null; [ -n "$helper" ] && kill -9 "$helper" 2>/dev/null; rm -rf "$home"' EXIT

helper_of() {
  for pid in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- '--juce-gtkwebkitfork-child'; then
      echo "$pid"
      return
    fi
  done
}

running() {
  kill -0 "$1" 2>/dev/null && [ "$(ps -o stat= -p "$1" | cut -c1)" != "Z" ]
}

# True while SIGTERM (signal 15, bit 0x4000) waits to be delivered to the stopped process $1.
term_pending() {
  for mask in $(sed -n 's/^\(ShdPnd\|SigPnd\):[[:space:]]*//p' "/proc/$1/status" 2>/dev/null); do
    [ $((0x$mask & 0x4000)) -ne 0 ] && return 0
  done
  return 1
}

# Waiting is bounded only so that a broken start or end cannot hang the suite.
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

if [ -n "$stalled" ]; then
  # The program reads the helper's window before it starts its "Webview" thread; a helper stopped
  # before that would hold up the program's start instead.
  tries=0
  until grep -qx Webview /proc/"$parent"/task/*/comm 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 1200 ]; then
      echo "the standalone program did not finish starting its web view"
      exit 1
    fi
    sleep 0.1
  done
  kill -s STOP "$helper"
fi
kill -s "$signal" "$parent"
if [ -n "$stalled" ]; then
  tries=0
  while running "$helper" && ! term_pending "$helper"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 1200 ]; then
      echo "the standalone program did not end its stalled web view helper"
      exit 1
    fi
    sleep 0.1
  done
  kill -s CONT "$helper" 2>/dev/null
fi

tries=0
while running "$parent"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 1200 ]; then
    echo "the standalone program still runs two minutes after SIG$signal"
    exit 1
  fi
  sleep 0.1
done
wait "$parent" 2>/dev/null

tries=0
while running "$helper"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ]; then
    echo "the web view helper $helper still runs a minute after its parent ended by SIG$signal"
    exit 1
  fi
  sleep 0.1
done
echo "the program and its web view helper ended (SIG$signal${stalled:+, helper stalled})"
