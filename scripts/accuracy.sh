#!/usr/bin/env bash
# Regenerates docs/accuracy.md: `vantish eval` on every sample unit of
# data/devices, plug-in beside the global least-squares matrix, four ways:
# the built-in test lights without noise, the same with 1 % sensor noise
# (20 readings a light), every reference family held out in turn, and, for
# the built-in unit, counting noise at low light; beside them the test lights
# against a matrix over the near-white sources alone and, for the built-in
# unit, the held-out runs against it and each source held out alone (that
# one alone about two and a half minutes, the whole about three). Builds first
# (scripts/setup.sh); the per-chip caches go to a temporary state folder, so
# the user's own caches are left alone. The page's text and tables are
# written by scripts/accuracy_report.py from the JSON of those runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# --keep DIR keeps the runs' JSON in DIR, so that the page can be written
# again from them (python3 scripts/accuracy_report.py DIR docs/accuracy.md > new.md, the population part
# carried over from the page named)
# while its text is worked on.
if [ "${1:-}" = --keep ]; then
  [ -n "${2:-}" ] || { echo "usage: scripts/accuracy.sh [--keep DIR]" >&2; exit 2; }
  work=$2
  rm -rf "$work/state" # caches of an earlier run may come from other reference files
  mkdir -p "$work"
else
  [ $# -eq 0 ] || { echo "usage: scripts/accuracy.sh [--keep DIR]" >&2; exit 2; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
VANTISH_BUILD_TARGETS=vantish "$here/scripts/setup.sh"
build=${VANTISH_BUILD_DIR:-$here/build}
vantish="$build/host/vantish"

units=("$here"/data/devices/*/device.json)
n=0
for description in "${units[@]}"; do
  unit=$(basename "$(dirname "$description")")
  n=$((n + 1))
  echo "accuracy: [$n/${#units[@]}] $unit" >&2
  eval_json() { # name, eval options...
    local name=$1
    shift
    "$vantish" --state "$work/state" eval "$description" --format json "$@" >"$work/$unit.$name.json" \
      2>"$work/$unit.$name.err" || true
  }
  eval_json plain
  [ -s "$work/$unit.plain.json" ] || continue
  eval_json noise --noise 0.01 --repeat 20 --seed 1
  eval_json holdout --hold-out all
  eval_json whitebase --baseline white
  if [ "$unit" = xwca-t2 ]; then
    eval_json holdoutwhite --hold-out all --baseline white
    eval_json holdsources --hold-out all --each-source
    eval_json counting5 --counting-noise --lux 5 --repeat 20 --seed 1
    eval_json counting50 --counting-noise --lux 50 --repeat 20 --seed 1
  fi
done

# The population's part of the page (scripts/population.sh) is carried over as it is.
python3 "$here/scripts/accuracy_report.py" "$work" "$here/docs/accuracy.md" >"$work/accuracy.md"
mv "$work/accuracy.md" "$here/docs/accuracy.md"
echo "accuracy: wrote $here/docs/accuracy.md" >&2
