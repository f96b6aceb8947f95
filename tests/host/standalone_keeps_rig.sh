#!/bin/sh
# The rig survives a restart however the standalone program ends: for each way (the window's close
# button, a quit request, SIGTERM, SIGINT) a first run changes the rig and ends that way, and a
# second run in the same home must restore exactly the state the first one held when it ended.
#   standalone_keeps_rig.sh HOST   (HOST: zef_standalone_restart_host)
set -u
host="$1"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a sh "$0" "$@"
fi

fail() {
  echo "$1"
  [ -f "$home/run.log" ] && cat "$home/run.log"
  rm -rf "$home"
  exit 1
}

run() {
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" TMPDIR="$home" "$host" "$@"
}

for way in close quit TERM INT; do
  home="$(mktemp -d)"
  case "$way" in
    close | quit) end="$way" ;;
    *) end=signal ;;
  esac

  # Not through run: a shell function in the background would make $! a subshell, not the program.
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" TMPDIR="$home" \
    "$host" --change --end "$end" --state-out "$home/ended.state" >"$home/run.log" 2>&1 &
  pid=$!
  if [ "$end" = signal ]; then
    # Waits for the rig change, however long the start takes on a busy machine (up to 5 minutes).
    tries=0
    while ! grep -q '^READY' "$home/run.log"; do
      kill -0 "$pid" 2>/dev/null || fail "$way: the first run ended before it was ready"
      tries=$((tries + 1))
      [ "$tries" -lt 3000 ] || fail "$way: the first run never got ready"
      sleep 0.1
    done
    kill -s "$way" "$pid"
  fi
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || fail "$way: the first run exited with status $status"
  [ -s "$home/ended.state" ] || fail "$way: the first run wrote no state"
  grep -q 'filterState' "$home/.config/Zefrig/Zefrig.settings" 2>/dev/null ||
    fail "$way: no saved state in the settings file"

  run --state-out "$home/restored.state" >"$home/run.log" 2>&1 || fail "$way: the second run failed"
  cmp -s "$home/ended.state" "$home/restored.state" || fail "$way: the restored rig differs from the one it ended with"
  echo "$way: the rig survived the restart"
  rm -rf "$home"
done
