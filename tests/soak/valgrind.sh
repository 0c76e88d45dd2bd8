#!/usr/bin/env bash
# Runs the soak host under valgrind memcheck.
#   valgrind.sh <soak binary> [calls]
# Fails when a call gave a wrong result, when the thread count did not come
# back, on any memory error, and on any byte definitely or indirectly lost
# outside the one-time allocations of Qt and its plugins that valgrind.supp
# names. The full report is kept in $SOAK_REPORT (default: a temporary file,
# removed after a clean run).
set -euo pipefail
binary=$1
calls=${2:-2000}
here=$(cd "$(dirname "$0")" && pwd)
report=${SOAK_REPORT:-}
if [ -z "$report" ]; then
  report=$(mktemp --tmpdir doved-soak-valgrind.XXXXXX)
  trap '[ "${status:-1}" -ne 0 ] || rm -f "$report"' EXIT
fi

# PCRE2's JIT code (QRegularExpression) has no symbols and trips memcheck's
# uninitialised-value checks; the interpreter runs the same expressions in
# code valgrind can follow.
export QT_ENABLE_REGEXP_JIT=0
status=0
valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --error-exitcode=99 \
  --suppressions="$here/valgrind.supp" --gen-suppressions=all --num-callers=40 \
  --log-file="$report" "$binary" "$calls" || status=$?

sed -n '/HEAP SUMMARY/,$p' "$report" | grep -E 'in use at exit|definitely lost|indirectly lost|possibly lost|still reachable|suppressed|ERROR SUMMARY' \
  | sed 's/^==[0-9]*== */valgrind: /'
if [ "$status" -ne 0 ]; then
  if [ "$status" -eq 99 ]; then
    echo "valgrind found errors or leaks: $report" >&2
    grep -E -A30 'Invalid|uninitialised|definitely lost in|indirectly lost in' "$report" | head -150 >&2 || true
  fi
  exit "$status"
fi
