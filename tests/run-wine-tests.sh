#!/usr/bin/env bash
# Runs every test that needs Wine, each in a fresh process with its own X display,
# Wine prefix and COM ports: the unit tests built for Windows, the tests of the
# Windows layer (tests/win32/test_*.sh, win32_tests.exe among them) and the end-to-end tests
# (tests/e2e/test_*.sh). Builds nothing: `make test-wine` builds first.
# Prints each test with PASS or FAIL, then "N passed, N failed".
cd "$(dirname "$0")/.." || exit 2
ROOT=$(pwd)
LOGS="$ROOT/build/wine-test-logs"
mkdir -p "$LOGS"
passed=0
failed=0

run_test() {
  local name="$1"
  shift
  local log="$LOGS/$(tr '/ ' '__' <<<"$name").log"
  local start=$SECONDS
  if "$@" >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "PASS $name ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    echo "FAIL $name ($((SECONDS - start)) s), log: $log"
    tail -n 25 "$log" | sed 's/^/    /'
  fi
}

# A unit test binary under Wine in its own environment.
run_exe() {
  bash -c 'source scripts/winenv.sh && winenv_up "$1" && wine "$2"' _ "$1" "$2"
}

if [ -f build/windows/unit_tests.exe ]; then
  run_test unit_tests.exe run_exe unit-tests build/windows/unit_tests.exe
else
  failed=$((failed + 1))
  echo "FAIL unit_tests.exe (not built)"
fi

for script in tests/win32/test_*.sh tests/tools/test_*_wine.sh tests/tools/test_monitor_sim.sh tests/e2e/test_*.sh; do
  [ -f "$script" ] || continue
  run_test "$script" bash "$script"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
