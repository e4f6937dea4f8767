#!/usr/bin/env bash
# Test code against product code, in lines that are neither blank nor only a
# `//` comment, over the .cpp and .h files git tracks. Test code is tests/ and
# the test-only seams that live beside the product (plugin/TestAccess.h);
# product code is every other file outside fuzz/ and bench/ (the fuzz targets
# and benchmarks count on neither side).
#   scripts/test_ratio.sh          the two counts and their ratio
#   scripts/test_ratio.sh --check  also fails when the ratio is above 0.35
set -euo pipefail
cd "$(dirname "$0")/.."

test_only='^(tests/|plugin/TestAccess\.h$)'
lines() { xargs -r cat | grep -vE '^\s*$' | grep -cvE '^\s*//' || true; }

files=$(git ls-files '*.cpp' '*.h')
tests=$(grep -E "$test_only" <<<"$files" | lines)
product=$(grep -vE "$test_only" <<<"$files" | grep -vE '^(fuzz|bench)/' | lines)
ratio=$(awk -v t="$tests" -v p="$product" 'BEGIN { printf "%.4f", t / p }')
echo "test lines $tests, product lines $product, ratio $ratio"
if [ "${1:-}" = --check ] && awk -v t="$tests" -v p="$product" 'BEGIN { exit !(t > 0.35 * p) }'; then
    echo "test_ratio: tests are more than 0.35 of the product code" >&2
    exit 1
fi
