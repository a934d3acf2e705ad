#!/usr/bin/env bash
# `make test`: installs what is missing, builds the two trees and runs every
# test, then prints how long each phase and each CTest label took. The test
# phases all run even when one fails; the exit code says whether all passed.
# The Makefile passes JOBS, WINE_JOBS, NATIVE and WINDOWS.
#
# What runs side by side, and why: the builds and the native tests keep both
# cores busy, so they run one after another. The tests under Wine mostly wait
# (for windows, ports and timers: four at a time use about half of two
# cores), so the fuzz runs, which are timed and take one core each, run one
# after another beside them at a low priority; and the Wine template prefix,
# which wineboot makes once in about ten seconds, is made
# while the Windows tree builds.
set -u
cd "$(dirname "$0")/.." || exit 1
: "${JOBS:=2}" "${WINE_JOBS:=4}" "${NATIVE:=build/native}" "${WINDOWS:=build/windows}"
mkdir -p build
TIMES=build/test-times.txt
: >"$TIMES"
status=0
started=$SECONDS

# phase NAME COMMAND...: runs it, noting its start and wall time and its exit code.
phase() {
  local name="$1" start=$SECONDS rc
  shift
  echo "=== $name: $*"
  "$@"
  rc=$?
  printf '%s\t%d\t%d\t%d\n' "$name" $((SECONDS - start)) "$rc" $((start - started)) >>"$TIMES"
  return $rc
}
# ctest_phase NAME TREE JOBS REPORT [CTEST OPTIONS...]: tests of the tree, with a JUnit report for the times.
ctest_phase() {
  local name="$1" tree="$2" jobs="$3" report="$4"
  shift 4
  phase "$name" ctest --test-dir "$tree" --output-on-failure --no-tests=error -j "$jobs" \
    --output-junit "$PWD/$tree/$report" "$@"
}
# background NAME LOG COMMAND...: a phase beside the others, its output in LOG; its pid in BACKGROUND_PID.
background() {
  local name="$1" log="$2"
  shift 2
  mkdir -p "$(dirname "$log")"
  phase "$name" "$@" >"$log" 2>&1 &
  BACKGROUND_PID=$!
}
# finish_background PID LOG: waits for it and shows its output.
finish_background() {
  wait "$1"
  local rc=$?
  cat "$2"
  return $rc
}

phase deps make --no-print-directory deps || exit 1
phase build-native make --no-print-directory native JOBS="$JOBS" || exit 1

mkdir -p "$WINDOWS/wine"
background wine-template "$WINDOWS/wine/template.log" \
  env VELDRIX_WINE_DIR="$PWD/$WINDOWS/wine" bash scripts/winenv.sh template
template_pid=$BACKGROUND_PID
phase build-windows make --no-print-directory windows JOBS="$JOBS" NATIVE="$NATIVE" || {
  wait "$template_pid"
  exit 1
}
# The fixture test wine.prefix_template finds it made (or makes it, if this failed).
finish_background "$template_pid" "$WINDOWS/wine/template.log"

ctest_phase test-native "$NATIVE" "$JOBS" junit.xml -LE fuzz || status=1
background test-fuzz "$NATIVE/fuzz-phase.log" \
  nice -n 19 ctest --test-dir "$NATIVE" --output-on-failure --no-tests=error -j 1 -L fuzz \
  --output-junit "$PWD/$NATIVE/junit-fuzz.xml"
fuzz_pid=$BACKGROUND_PID
ctest_phase test-wine "$WINDOWS" "$WINE_JOBS" junit.xml || status=1
finish_background "$fuzz_pid" "$NATIVE/fuzz-phase.log" || status=1

printf '%s\t%d\t%d\t%d\n' total $((SECONDS - started)) "$status" 0 >>"$TIMES"
python3 tests/test_times.py "$TIMES" "$NATIVE" "$WINDOWS"
exit $status
