#!/usr/bin/env bash
# `make test`: installs what is missing, builds the two trees and runs every
# test, then prints how long each phase and each CTest label took. Both test
# phases run even when the first fails; the exit code says whether all passed.
# The Makefile passes JOBS, WINE_JOBS, NATIVE and WINDOWS.
set -u
cd "$(dirname "$0")/.." || exit 1
: "${JOBS:=2}" "${WINE_JOBS:=2}" "${NATIVE:=build/native}" "${WINDOWS:=build/windows}"
mkdir -p build
TIMES=build/test-times.txt
: >"$TIMES"
status=0

# phase NAME COMMAND...: runs it, noting its wall time.
phase() {
  local name="$1" start=$SECONDS rc
  shift
  echo "=== $name: $*"
  "$@"
  rc=$?
  printf '%s\t%d\t%d\n' "$name" $((SECONDS - start)) "$rc" >>"$TIMES"
  return $rc
}
# ctest_phase NAME TREE JOBS: every test of the tree, with a JUnit report for the times.
ctest_phase() {
  phase "$1" ctest --test-dir "$2" --output-on-failure --no-tests=error -j "$3" \
    --output-junit "$PWD/$2/junit.xml"
}

phase deps make --no-print-directory deps || exit 1
phase build-native make --no-print-directory native JOBS="$JOBS" || exit 1
phase build-windows make --no-print-directory windows JOBS="$JOBS" NATIVE="$NATIVE" || exit 1
ctest_phase test-native "$NATIVE" "$JOBS" || status=1
ctest_phase test-wine "$WINDOWS" "$WINE_JOBS" || status=1

python3 tests/test_times.py "$TIMES" "$NATIVE" "$WINDOWS"
exit $status
