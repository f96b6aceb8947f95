# Sourced by the scripts that start the standalone program. Nothing here depends on how fast the
# machine is: the waits are bounded only so that a broken program cannot hang the suite.

# start_program APP: starts the program in the background in a fresh home ($home), without an audio
# device; its process is $program.
start_program() {
  home="$(mktemp -d)"
  # The page asks for the update check soon after it opens: the services live on 127.0.0.1 (where
  # nothing answers), so no request leaves the machine.
  mkdir -p "$home/.config/ZEFPlugin"
  printf '{"siteUrl": "http://127.0.0.1:9", "t3kApiUrl": "http://127.0.0.1:9/api/v1"}\n' \
    >"$home/.config/ZEFPlugin/service_config.json"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" "$1" &
  program=$!
  helper=""
}

# running PID: true while the process runs (a child that ended and was not waited for yet has ended).
running() {
  kill -0 "$1" 2>/dev/null && [ "$(ps -o stat= -p "$1" | cut -c1)" != "Z" ]
}

# shows_page: true once the program's web view helper process runs (the program started again with
# --juce-gtkwebkitfork-child), whose pid goes in $helper; ends the script when the program ended first.
shows_page() {
  if ! running "$program"; then
    wait "$program"
    echo "the standalone program ended (status $?) before it showed its page"
    exit 1
  fi
  for pid in $(ps -o pid= --ppid "$program" 2>/dev/null); do
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- '--juce-gtkwebkitfork-child'; then
      helper="$pid"
      return 0
    fi
  done
  return 1
}

# wait_until TENTHS MESSAGE COMMAND...: tries the command every tenth of a second until it succeeds;
# after TENTHS tries it prints the message and ends the script.
wait_until() {
  limit="$1"
  message="$2"
  shift 2
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    if [ "$tries" -gt "$limit" ]; then
      echo "$message"
      exit 1
    fi
    sleep 0.1
  done
}

# ended PID: true once the process has ended.
ended() {
  ! running "$1"
}
