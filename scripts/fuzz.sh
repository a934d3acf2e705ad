#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ into build/fuzz and runs them, one
# process at a time.
#
#   scripts/fuzz.sh short            about 20 s per target (part of `make test`)
#   scripts/fuzz.sh long [SECONDS]   SECONDS per target, 600 by default (`make fuzz`)
#   scripts/fuzz.sh build            builds only
#
# Every run first replays fuzz/regressions/<target>/, then fuzzes from the seeds
# in fuzz/corpus/<target>/ plus what earlier runs found (build/fuzz/corpus/).
# Prints "fuzz <target>: <runs> runs, <seconds> s, no crash" per target, or
# stops with a non-zero exit on a crash, a sanitizer report or a broken invariant;
# the input that did it is left in build/fuzz/artifacts/<target>/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/build/fuzz"
CXX="${FUZZ_CXX:-clang++}"
CXXFLAGS=(-std=c++17 -O1 -g -fno-omit-frame-pointer
          -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
          -I "$ROOT/src" -I "$ROOT/fuzz")

TARGETS=(framer_protocol ini_reader text_rules)

sources_of() {
  case "$1" in
    framer_protocol) echo fuzz/framer_protocol_fuzz.cpp src/serial/line_framer.cpp src/serial/protocol.cpp \
                          src/device/state_table.cpp src/device/device_address.cpp src/device/int_text.cpp ;;
    ini_reader)      echo fuzz/ini_reader_fuzz.cpp src/settings/ini_file.cpp ;;
    text_rules)      echo fuzz/text_rules_fuzz.cpp src/device/int_text.cpp src/screen/real_text.cpp ;;
  esac
}

# Largest input the fuzzer makes: the framer needs room past the 4096-byte line cap.
max_len_of() {
  case "$1" in
    framer_protocol) echo 16384 ;;
    ini_reader)      echo 8192 ;;
    text_rules)      echo 512 ;;
  esac
}

usage() {
  echo "usage: $0 short | long [SECONDS] | build" >&2
  exit 2
}

build_target() {
  local t="$1" bin="$OUT/$1" src
  local -a srcs
  read -r -a srcs <<<"$(sources_of "$t")"
  # Rebuild when the binary is missing or older than a source or any header.
  local stale=0
  if [ ! -x "$bin" ]; then
    stale=1
  else
    for src in "${srcs[@]}"; do
      [ "$ROOT/$src" -nt "$bin" ] && stale=1
    done
    if [ -n "$(find "$ROOT/src" "$ROOT/fuzz" -name '*.h' -newer "$bin" -print -quit)" ]; then
      stale=1
    fi
    [ "$ROOT/scripts/fuzz.sh" -nt "$bin" ] && stale=1
  fi
  if [ "$stale" = 1 ]; then
    echo "building $t"
    mkdir -p "$OUT"
    (cd "$ROOT" && "$CXX" "${CXXFLAGS[@]}" "${srcs[@]}" -o "$bin.tmp")
    mv "$bin.tmp" "$bin"
  fi
}

# Exits non-zero with the log's tail when the log shows a failure.
check_log() {
  local t="$1" log="$2" rc="$3"
  if [ "$rc" -ne 0 ] || grep -qE 'INVARIANT FAILED|ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:|ERROR: libFuzzer|==ERROR' "$log"; then
    echo "fuzz $t: FAILED (exit $rc); log: $log" >&2
    grep -E 'INVARIANT FAILED|SUMMARY|runtime error|ERROR' "$log" | head -20 >&2 || true
    tail -n 30 "$log" >&2
    local found
    found="$(ls -1t "$OUT/artifacts/$t/" 2>/dev/null | head -1 || true)"
    [ -n "$found" ] && echo "input: $OUT/artifacts/$t/$found (keep it under fuzz/regressions/$t/)" >&2
    exit 1
  fi
}

run_target() {
  local t="$1" seconds="$2" bin="$OUT/$1"
  local work="$OUT/corpus/$t" artifacts="$OUT/artifacts/$t/" log="$OUT/$t.log"
  local seeds="$ROOT/fuzz/corpus/$t" regressions="$ROOT/fuzz/regressions/$t"
  local -a opts=(-max_len="$(max_len_of "$t")" -rss_limit_mb=2048 -timeout=30 -artifact_prefix="$artifacts")
  [ -f "$ROOT/fuzz/dict/$t.dict" ] && opts+=(-dict="$ROOT/fuzz/dict/$t.dict")
  mkdir -p "$work" "$artifacts"

  # Known bad inputs first: each one is run once.
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    local rc=0
    "$bin" "${opts[@]}" "$regressions"/* >"$log" 2>&1 || rc=$?
    check_log "$t" "$log" "$rc"
  fi

  local start end rc=0
  start="$(date +%s)"
  "$bin" "${opts[@]}" -max_total_time="$seconds" -print_final_stats=1 "$work" "$seeds" >"$log" 2>&1 || rc=$?
  end="$(date +%s)"
  check_log "$t" "$log" "$rc"
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  [ -n "$runs" ] || { echo "fuzz $t: no statistics in $log" >&2; exit 1; }
  echo "fuzz $t: $runs runs, $((end - start)) s, no crash"
}

mode="${1:-}"
case "$mode" in
  short) seconds=20 ;;
  long)  seconds="${2:-600}" ;;
  build) seconds=0 ;;
  *) usage ;;
esac
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
command -v "$CXX" >/dev/null || { echo "fuzz: $CXX not found (scripts/install-deps.sh installs clang)" >&2; exit 1; }

for t in "${TARGETS[@]}"; do build_target "$t"; done
[ "$mode" = build ] && exit 0
for t in "${TARGETS[@]}"; do run_target "$t" "$seconds"; done
