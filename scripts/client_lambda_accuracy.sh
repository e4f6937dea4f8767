#!/usr/bin/env bash
# The client-lambda path's accuracy on every sample unit: the fit's solver and
# the augmented system in single precision, each against a double-precision
# QR solution of the same weighted problem (bench/client_lambda_accuracy.cpp
# says how), over the built-in test lights at 100 lux, once without noise and
# ten times with 1 % noise. The unit's per-chip database is taken as stored,
# so the weights are raw even where the unit itself configures lambda (and
# so runs normalised, where the weights are at most 1 and the augmented
# system is never reached): the last column says which mode the unit runs in.
# Usage: scripts/client_lambda_accuracy.sh [LAMBDA]   (default 0.01)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
lambda=${1:-0.01}
VANTISH_BUILD_TARGETS="vantish client_lambda_accuracy" "$here/scripts/setup.sh" >&2
build=${VANTISH_BUILD_DIR:-$here/build}
vantish="$build/host/vantish"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t lights < <("$vantish" synth --help | sed -n 's/^  \(test-[^ ]*\)$/\1/p')
printf '%-17s %s\n' unit "result (lambda $lambda; xy distance to the reference: median/p95/max)"
for description in "$here"/data/devices/*/device.json; do
  unit=$(basename "$(dirname "$description")")
  state="$work/$unit"
  "$vantish" --log error --state "$state" open --save "$work/$unit-saved" "$description" >/dev/null
  cache="$state/Library/Brenzel/bzrgbc_1.sqlite"
  if [ ! -f "$cache" ]; then
    printf '%-17s no per-chip database\n' "$unit"
    continue
  fi
  mode=raw
  grep -q '^# live database: normalised' "$work/$unit-saved"/bzrgbc_1.csv && mode=normalised
  readings=()
  for light in "${lights[@]}"; do
    "$vantish" synth "$description" --source "$light" >"$work/$unit-$light.csv"
    "$vantish" synth "$description" --source "$light" --noise 0.01 --count 10 >"$work/$unit-$light-noisy.csv"
    readings+=("$work/$unit-$light.csv" "$work/$unit-$light-noisy.csv")
  done
  printf '%-17s %s own_mode=%s\n' "$unit" "$("$build/bench/client_lambda_accuracy" "$cache" "$lambda" "${readings[@]}")" "$mode"
done
