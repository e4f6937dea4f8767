#!/usr/bin/env bash
# Mutation sampling: how many small faults planted in the product code the
# test suite catches. Each mutation is made in the working tree, built and
# tested, and undone; so run it on a clean checkout you are not editing.
#   scripts/mutants.sh [--seed S] [--count N] [--out FILE] [--list]
# Builds in build-mutants/ (RelWithDebInfo, no benchmarks). About an hour for
# 100 mutations on two cores; not part of CI. See docs/testing.md.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "$(git -C "$here" status --porcelain -- plugin calibration colour lightdb sysconfig)" ]; then
    echo "mutants: plugin/, calibration/, colour/, lightdb/ or sysconfig/ has uncommitted changes; commit or stash them first" >&2
    exit 2
fi
build=${VANTISH_BUILD_DIR:-$here/build-mutants}
VANTISH_BUILD_DIR=$build VANTISH_CMAKE_ARGS="-DVANTISH_BENCH=OFF -DVANTISH_FUZZ=OFF" "$here/scripts/setup.sh" >/dev/null
exec python3 "$here/scripts/mutants.py" --build "$build" "$@"
