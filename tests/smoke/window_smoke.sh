#!/usr/bin/env bash
# Starts the real program and checks, in order: the front end paints its title
# bar; the page's "window:info" request is answered; a second start hands over
# to the running program and ends at once; and a window-manager close goes
# through the close protocol and ends the program cleanly (exit code 0).
# Keeps a screenshot and the program's output and diagnostic log.
#
# usage: window_smoke.sh <varnhelm> <screenshot-tool> <wm-close-tool> <artefact-dir>
set -euo pipefail
program=$1 screenshot=$2 wm_close=$3 artefacts=$4
mkdir -p "$artefacts"
shot="$artefacts/window-smoke.png"
output="$artefacts/window-smoke.log"
title_colour=0d1014   # the default theme's title bar and window background

# The data folder of this start; the request trace goes to its "diag" folder.
data="$HOME/smoke-data"
export VARNHELM_USER_DATA="$data"
export VARNHELM_LOG="info,ipc=trace"

# A signed-in desktop has an unlocked login keyring; without one the secret
# store would ask for a keyring password in a prompt nobody answers here.
keyring=""
if command -v gnome-keyring-daemon >/dev/null; then
  printf 'smoke-test' | setpriv --pdeathsig KILL -- gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
fi
trap '[ -n "$keyring" ] && kill "$keyring" 2>/dev/null' EXIT
secrets_ready() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

fail() {
  echo "window-smoke: $*" >&2
  cat "$output" >&2 || true
  cat "$data"/diag/*.log >&2 2>/dev/null || true
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  exit 1
}

# Waits up to $1 quarter-seconds for the command to succeed.
within() {
  local tries=$1
  shift
  for _ in $(seq 1 "$tries"); do
    if "$@"; then return 0; fi
    sleep 0.25
  done
  return 1
}

alive() { kill -0 "$pid" 2>/dev/null; }
painted() {
  local count
  count=$("$screenshot" "$shot" "$title_colour" 2>/dev/null || echo 0)
  [ "$count" -gt 5000 ] || { alive || fail "the program ended early"; return 1; }
}
answered() { grep -qs 'ipc call answered channel=window:info ok=true' "$data"/diag/*.log; }
ended() { ! alive; }

pid=""
[ -z "$keyring" ] || within 120 secrets_ready || fail "the keyring did not start"
# Tied to this script as the keyring is: a killed run leaves neither behind.
setpriv --pdeathsig KILL -- "$program" >"$output" 2>&1 &
pid=$!

within 240 painted || fail "the front end was not painted (see $shot)"
within 120 answered || fail "window:info was not answered"

# A second start only brings the running one forward.
second=0
timeout 20 "$program" --from-smoke-test >>"$output" 2>&1 || second=$?
[ "$second" = 0 ] || fail "the second start ended with $second"
alive || fail "the second start ended the running program"

# The main window's close button, as the window manager delivers it.
"$wm_close" "$pid" >/dev/null || fail "no window of the program to close"
within 120 ended || fail "the program did not end after its window was closed"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "varnhelm exited with $status"
grep -qs '\[startup\] exit' "$data"/diag/*.log || fail "the exit was not logged"
cp "$data"/diag/*.log "$artefacts/" 2>/dev/null || true
echo "window-smoke: painted, answered window:info, handed over a second start, closed cleanly; screenshot at $shot"
