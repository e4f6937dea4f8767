#!/usr/bin/env bash
# The calibration's evaluation on simulated units: for every model sensor
# (C5, C6, RGBC4) and K = 3, 5, 8 calibration lamps, 20 units with modelled
# perturbations and 20 with unmodelled ones, calibrated and run through the
# plug-in beside the nominal record and the true spectra. About 1 s per unit
# and K (the whole table: about 7 minutes on a shared two-core machine).
#
# Usage: scripts/calibration_study.sh [UNITS]     (from anywhere; builds vantish first)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTISH_BUILD_DIR:-$here/build}
units=${1:-20}
cmake --build "$build" --target vantish >/dev/null
start=$(date +%s)
for set in modelled unmodelled; do
    flag=
    [ $set = unmodelled ] && flag=--unmodelled
    for sensor in C5 C6 RGBC4; do
        for k in 3 5 8; do
            "$build/host/vantish" calibrate --simulate --sensor $sensor --lamps $k --units "$units" $flag 2>/dev/null
            echo
        done
    done
done
echo "calibration_study: $(($(date +%s) - start)) s"
