#!/usr/bin/env bash
# Settings files that are broken or cannot be written: binary junk, values that
# do not parse, megabyte lines, a file made immutable and a folder mounted
# read-only. VELDRIX starts with the defaults of what does not parse, keeps
# every other line when it writes back, and reports a file it cannot write in
# one error box, leaving the file as it was.
set -u
source "$(dirname "$0")/../lib.sh"

DEFAULT_GEOMETRY="1.000000 475 1188 270 220 454 10"

e2e_up faults-settings || finish
APP="$APP_DIR"
IMMUTABLE=""
MOUNTED=""
# An immutable file or a mount left behind would outlive the test: undo both.
cleanup() {
  [ -n "$IMMUTABLE" ] && chattr -i "$IMMUTABLE" 2>/dev/null
  [ -n "$MOUNTED" ] && { umount "$MOUNTED" 2>/dev/null || umount -l "$MOUNTED" 2>/dev/null; }
}
at_exit cleanup

# Window position and the seven geometry edits, as "LEFT TOP | scale captW ...".
shown() {
  local tree name values=""
  tree=$(inspect tree "$CAPTION")
  for name in scale capture_width capture_height capture_left second_sample_x first_sample_x row_offset; do
    values+=" $(field "$(tree_line "$tree" "$name")" 4)"
  done
  printf '%s |%s' "$(grep '^window' <<<"$tree" | cut -f4,5 | tr '\t' ' ')" "$values"
}

# The outer size of the window, for the centred default position.
centred() {
  local line
  line=$(inspect tree "$CAPTION" | grep '^window')
  echo "$(((1600 - $(cut -f6 <<<"$line")) / 2)) $(((1300 - $(cut -f7 <<<"$line")) / 2))"
}

# write_file PYTHON-EXPR: the settings file gets the expression's bytes.
write_file() { python3 "$TESTS_DIR/e2e/settings_files.py" write "$INI" "$1"; }

# check_kept OLD NEW: every line of OLD that is not one of VELDRIX's ten key lines
# (in its three sections) is in NEW, byte for byte and in the same order; a last
# line without a line end may have gained one.
check_kept() { python3 "$TESTS_DIR/e2e/settings_files.py" kept "$1" "$2"; }

# The value of a key in the written file (first match, CR dropped).
value_of() { tr -d '\r' <"$INI" | grep -a -m1 "^$1=" | cut -d= -f2-; }

# --- A file of pure binary junk: every key at its default; written back, the junk stays.
# 300 lines of 200 random bytes (no line ends, no "["); the last one has no line end.
write_file 'b"\r\n".join(bytes(b for b in random.Random(i).randbytes(240) if b not in (10, 13, 91))[:200] for i in range(300))'
cp "$INI" "$E2E_DIR/old.ini"
app_start || finish
expect_eq "binary file: centred, default geometry" "$(centred) | $DEFAULT_GEOMETRY" "$(shown)"
inspect move "$CAPTION" 1040 20 >/dev/null
app_close
expect_match "binary file: junk kept" 'lines kept$' "$(check_kept "$E2E_DIR/old.ini" "$INI")"
expect_eq "binary file: keys written" "1040 20 1 475 1188 270 454 220 10" \
  "$(for k in Left Top Scale captW captH captL pickXOff pickXOff0 pickYOff; do printf '%s ' "$(value_of "$k")"; done | sed 's/ $//')"

# --- Binary lines around real sections; values with NUL-free junk do not parse
# and give their defaults, the good ones are taken.
write_file 'b"\x00\xff\xfe junk\r\n\x01=\x02\r\n[Form]\r\nLeft=1040\r\n\xff\xff\r\nTop=20\r\n[Capt]\r\nScale=\xff\r\ncaptW=abc\xff\r\ncaptH=1\xfe88\r\ncaptL=300\r\n=\x00\x00\r\npickYOff=12\r\n\x80\x81\x82\r\n[\xff]\r\ncaptW=600\r\n"'
cp "$INI" "$E2E_DIR/old.ini"
app_start || finish
expect_eq "mixed file: good values taken, junk values default" "1040 20 | 1.000000 475 1188 300 220 454 12" "$(shown)"
app_close
expect_match "mixed file: other lines kept" 'lines kept$' "$(check_kept "$E2E_DIR/old.ini" "$INI")"
expect_eq "mixed file: junk values replaced" "1 475 1188 300 12" \
  "$(for k in Scale captW captH captL pickYOff; do printf '%s ' "$(value_of "$k")"; done | sed 's/ $//')"
expect_eq "mixed file: the key in the junk section untouched" "2" "$(grep -a -c '^captW=' "$INI")"

# --- Megabyte lines: a comment, a junk line and a key whose value is 1 MB of digits.
write_file 'b";" + b"c" * 1048576 + b"\r\n" + bytes(random.Random(3).choice(b"abcdefgh \t\x00\xff") for _ in range(1048576)) + b"\r\n[Form]\r\nLeft=1040\r\nTop=20\r\n[Capt]\r\ncaptW=" + b"9" * 1048576 + b"\r\ncaptL=310\r\n"'
cp "$INI" "$E2E_DIR/old.ini"
app_start || finish
expect_eq "1 MB lines: the long value defaults, the key after it is read" "1040 20 | 1.000000 475 1188 310 220 454 10" "$(shown)"
app_close
expect_match "1 MB lines kept" 'lines kept$' "$(check_kept "$E2E_DIR/old.ini" "$INI")"
expect_eq "1 MB value replaced" "475" "$(value_of captW)"
echo "settings file after the 1 MB case: $(stat -c %s "$INI") bytes (was $(stat -c %s "$E2E_DIR/old.ini"))" >&2

# --- A file that cannot be written. close_unwritable WHAT: closes VELDRIX and
# expects exactly one error box with the path, closed with Return, then the exit.
close_unwritable() {
  local what="$1" path box
  path=$(win_path "$INI")
  inspect close "$CAPTION" >/dev/null
  if ! inspect wait "$BOX_TITLE" 10000 '#32770' >/dev/null; then
    fail "$what: no error box"
    app_close
    return
  fi
  box=$(inspect tree "$BOX_TITLE" '#32770' | tail -n +2 | cut -f4 | grep -v '^$' | tr '\n' '|')
  expect_eq "$what: error box" "OK|$path に書き込めません.|" "$box"
  inspect focus "$BOX_TITLE" >/dev/null
  inspect key return >/dev/null
  inspect gone "$BOX_TITLE" 5000 >/dev/null || fail "$what: Return did not close the box"
  if inspect wait "$BOX_TITLE" 2000 '#32770' >/dev/null; then
    fail "$what: a second error box"
    inspect key return >/dev/null
  fi
  app_close  # the window is already gone; waits for the process to end
}

ways=0
printf '; hand-kept\r\n[Form]\r\nLeft=1040\r\nTop=20\r\n[COM]\r\nPortIndex=0\r\n[Capt]\r\ncaptL=280\r\n' >"$INI"
sum=$(md5sum <"$INI")
if chattr +i "$INI" 2>/dev/null && ! (: >>"$INI") 2>/dev/null; then
  IMMUTABLE="$INI"
  ways=$((ways + 1))
  app_start || finish
  expect_eq "immutable file: read as usual" "1040 20 | 1.000000 475 1188 280 220 454 10" "$(shown)"
  close_unwritable "immutable file"
  chattr -i "$INI"
  IMMUTABLE=""
  expect_eq "immutable file unchanged" "$sum" "$(md5sum <"$INI")"
else
  chattr -i "$INI" 2>/dev/null
  echo "skip: chattr +i does not work here" >&2
fi

# The folder mounted read-only over itself: the file stays, and no file is
# created where there was none.
if mount --bind -o ro "$APP" "$APP" 2>/dev/null; then
  MOUNTED="$APP"
  if (: >>"$INI") 2>/dev/null; then
    echo "skip: the read-only mount is writable" >&2
  else
    ways=$((ways + 1))
    app_start || finish
    close_unwritable "read-only folder"
    expect_eq "file in the read-only folder unchanged" "$sum" "$(md5sum <"$INI")"
  fi
  umount "$APP" || umount -l "$APP"
  MOUNTED=""
  rm -f "$INI"
  if mount --bind -o ro "$APP" "$APP" 2>/dev/null; then
    MOUNTED="$APP"
    app_start || finish
    inspect move "$CAPTION" 1040 20 >/dev/null
    close_unwritable "read-only folder, no file"
    umount "$APP" || umount -l "$APP"
    MOUNTED=""
    if [ -e "$INI" ]; then fail "a settings file appeared in the read-only folder"; else echo "ok: no file created" >&2; fi
  fi
else
  echo "skip: no read-only bind mount here" >&2
fi
# Without root, plain permissions make the folder read-only (root writes through them).
if [ "$ways" -eq 0 ]; then
  printf '; hand-kept\r\n[Form]\r\nLeft=1040\r\nTop=20\r\n' >"$INI"
  sum=$(md5sum <"$INI")
  chmod a-w "$APP" "$INI"
  if ! (: >>"$INI") 2>/dev/null; then
    ways=$((ways + 1))
    app_start || finish
    close_unwritable "write-protected folder"
    expect_eq "write-protected file unchanged" "$sum" "$(md5sum <"$INI")"
  fi
  chmod u+w "$APP" "$INI"
fi
[ "$ways" -gt 0 ] || fail "no way to make the settings file unwritable on this machine"

finish
