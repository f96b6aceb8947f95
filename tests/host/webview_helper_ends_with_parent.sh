#!/bin/sh
# Starts the standalone program on a virtual display, waits for its web view helper process, ends
# the program with the given signal (KILL by default, as a crash or a forced quit would) and checks
# that the program and the helper both end.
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
. "$(dirname "$0")/standalone_program.sh"
start_program "$app"
trap 'kill -9 $program 2>/dev/null; [ -n "$helper" ] && kill -9 "$helper" 2>/dev/null; rm -rf "$home"' EXIT

# The program reads the helper's window before it starts its "Webview" thread; a helper stopped
# before that would hold up the program's start instead.
web_view_started() {
  grep -qx Webview /proc/"$program"/task/*/comm 2>/dev/null
}

# True once the stopped helper has ended or SIGTERM (signal 15, bit 0x4000) waits for it.
term_pending_or_ended() {
  ended "$helper" && return 0
  for mask in $(sed -n 's/^\(ShdPnd\|SigPnd\):[[:space:]]*//p' "/proc/$helper/status" 2>/dev/null); do
    [ $((0x$mask & 0x4000)) -ne 0 ] && return 0
  done
  return 1
}

wait_until 1200 "no web view helper process appeared" shows_page
if [ -n "$stalled" ]; then
  wait_until 1200 "the standalone program did not finish starting its web view" web_view_started
  kill -s STOP "$helper"
fi
kill -s "$signal" "$program"
if [ -n "$stalled" ]; then
  wait_until 1200 "the standalone program did not end its stalled web view helper" term_pending_or_ended
  kill -s CONT "$helper" 2>/dev/null
fi
wait_until 1200 "the standalone program still runs two minutes after SIG$signal" ended "$program"
wait "$program" 2>/dev/null
wait_until 600 "the web view helper $helper still runs a minute after its parent ended by SIG$signal" \
  ended "$helper"
echo "the program and its web view helper ended (SIG$signal${stalled:+, helper stalled})"
