#!/usr/bin/env bash
# Evaluates one half of the population of sensor designs (data/population):
# every design of the half with `vantish eval` on the built-in test lights and
# with each reference family held out in turn, each noise-free and with 1 %
# sensor noise (20 readings a light), each against both global-matrix
# baselines (over the fixed list of all reference sources, and over its
# near-white ones), and the client λ swept on the test lights
# (`vantish eval --lambda-sweep`). Writes the half's tables into docs/accuracy.md (its
# section between the population markers; scripts/accuracy.sh keeps them)
# through scripts/population_report.py.
#
# Usage: scripts/population.sh tuning|validation [--keep DIR]
#        scripts/population.sh --smoke     two tuning designs, test lights and
#                                          one family held out, tables on
#                                          stdout (the CTest smoke run)
#
# The validation half is measured only to report: every run of it is logged in
# docs/accuracy.md with its date and commit, and no choice of sources or λ is
# made on it (data/population/README.md). Builds first (scripts/setup.sh)
# unless VANTISH_BUILD_DIR names a build that has vantish already.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: scripts/population.sh tuning|validation [--keep DIR] | --smoke" >&2; exit 2; }
[ $# -ge 1 ] || usage
half=$1
shift
case $half in tuning | validation | --smoke) ;; *) usage ;; esac
work=
if [ "${1:-}" = --keep ]; then
  [ -n "${2:-}" ] || usage
  work=$2
  rm -rf "$work"
  mkdir -p "$work"
elif [ $# -gt 0 ]; then
  usage
fi
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

if [ -n "${VANTISH_BUILD_DIR:-}" ] && [ -x "$VANTISH_BUILD_DIR/host/vantish" ]; then
  build=$VANTISH_BUILD_DIR
else
  VANTISH_BUILD_TARGETS=vantish "$here/scripts/setup.sh" >&2
  build=${VANTISH_BUILD_DIR:-$here/build}
fi
vantish="$build/host/vantish"
export OPENBLAS_NUM_THREADS=1

manifest="$here/data/population/population.json"
if [ "$half" = --smoke ]; then
  designs=(xyz-ir-2 six-1)
  holdout=(--hold-out mix-led)
  runs=(plain)
else
  mapfile -t designs < <(python3 -c 'import json, sys
for d in json.load(open(sys.argv[1]))["designs"]:
    if d["half"] == sys.argv[2]:
        print(d["name"])' "$manifest" "$half")
  holdout=(--hold-out all)
  runs=(plain noise)
fi

start=$(date +%s)
n=0
for design in "${designs[@]}"; do
  n=$((n + 1))
  echo "population: [$n/${#designs[@]}] $design" >&2
  description="$here/data/population/$design/device.json"
  for run in "${runs[@]}"; do
    noise=()
    [ "$run" = noise ] && noise=(--noise 0.01 --repeat 20 --seed 1)
    for baseline in all white; do
      for lights in test held; do
        what=()
        [ "$lights" = held ] && what=("${holdout[@]}")
        out="$work/$design.$lights.$run.$baseline.json"
        # Each run from a state folder of its own: a per-chip database read
        # back from its cache differs from the one built in the last digits.
        state="$work/state"
        rm -rf "$state"
        "$vantish" --state "$state" eval "$description" --format json --baseline "$baseline" \
          "${what[@]}" "${noise[@]}" >"$out.full" 2>"$out.err" || {
          echo "population: $design $lights $run $baseline failed:" >&2
          cat "$out.err" >&2
          exit 1
        }
        # Only what the tables use: every reading's group, family, light and errors.
        python3 "$here/scripts/population_report.py" --reduce "$out.full" "$out"
        rm -f "$out.full"
      done
    done
  done
  # The client λ swept on the test lights, noise-free.
  rm -rf "$work/state"
  "$vantish" --state "$work/state" eval "$description" --lambda-sweep --format json >"$work/$design.lambda.json" \
    2>"$work/$design.lambda.err" || {
    echo "population: $design lambda sweep failed:" >&2
    cat "$work/$design.lambda.err" >&2
    exit 1
  }
done
seconds=$(($(date +%s) - start))
commit=$(git -C "$here" rev-parse --short HEAD)
day=$(date -u +%Y-%m-%d)

if [ "$half" = --smoke ]; then
  python3 "$here/scripts/population_report.py" --tables "$work" smoke "$seconds" "$commit" "$day" "${designs[@]}"
  exit 0
fi
python3 "$here/scripts/population_report.py" --tables "$work" "$half" "$seconds" "$commit" "$day" "${designs[@]}" \
  >"$work/section.md"
python3 "$here/scripts/population_report.py" --insert "$here/docs/accuracy.md" "$half" "$work/section.md" \
  "$seconds" "$commit" "$day"
echo "population: the $half half took $seconds s; tables written into docs/accuracy.md" >&2
