#!/usr/bin/env bash
# settled_frame against a program whose screen settles 600 ms after its start
# and then blinks a caret: the figure is at least those 600 ms, the caret is
# no change (else the run never settles), and the watch spends little of the
# time on its own work, which would be taken from the program it measures.
set -euo pipefail
settled_frame=$1
painter=$2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/settled-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

TIMEFORMAT='%R %U %S'
{ time "$settled_frame" --runs 1 --quiet 1000 "$painter" >"$scratch/out" 2>"$scratch/err"; } 2>"$scratch/time" || {
  echo "settled_frame failed:" >&2
  cat "$scratch/out" "$scratch/err" >&2
  exit 1
}
figure=$(awk '$1 == "run" && $2 == 1 { print $3 }' "$scratch/out")
read -r wall user sys <"$scratch/time"
echo "figure ${figure} ms; the watch took ${user} s user and ${sys} s system over ${wall} s"
if [ -z "$figure" ] || [ "$figure" -lt 600 ]; then
  echo "the figure is before the last change" >&2
  exit 1
fi
if ! awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN { exit !((u + s) < 0.3 * w) }'; then
  echo "the watch kept the processor busy" >&2
  exit 1
fi
# A program given by its name alone, as a peer such as xterm is, is found on
# PATH (run from a folder where no file of that name is).
if ! (cd "$scratch" && PATH="$(dirname "$painter"):$PATH" \
      "$settled_frame" --runs 1 --quiet 1000 "$(basename "$painter")" >"$scratch/out" 2>"$scratch/err"); then
  echo "settled_frame did not start a program named without its path:" >&2
  cat "$scratch/err" >&2
  exit 1
fi
