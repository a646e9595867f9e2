#!/usr/bin/env bash
# Starts the real program, waits until the front end has painted its title bar,
# keeps a screenshot and checks that the program ends cleanly on SIGTERM.
#
# usage: window_smoke.sh <varnhelm> <screenshot-tool> <artefact-dir>
set -euo pipefail
program=$1 screenshot=$2 artefacts=$3
mkdir -p "$artefacts"
shot="$artefacts/window-smoke.png"
title_colour=1f6f8b   # the front end's title bar

"$program" >"$artefacts/window-smoke.log" 2>&1 &
pid=$!
painted=0
for _ in $(seq 1 120); do
  count=$("$screenshot" "$shot" "$title_colour" 2>/dev/null || echo 0)
  if [ "$count" -gt 5000 ]; then painted=1; break; fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.25
done
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
if [ "$painted" != 1 ]; then
  echo "window-smoke: the front end was not painted (see $shot)" >&2
  cat "$artefacts/window-smoke.log" >&2
  exit 1
fi
if [ "$status" != 0 ]; then
  echo "window-smoke: varnhelm exited with $status" >&2
  exit 1
fi
echo "window-smoke: painted; screenshot at $shot"
