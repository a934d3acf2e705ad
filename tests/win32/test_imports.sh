#!/usr/bin/env bash
# VELDRIX.exe must run on a bare Windows: it may import only DLLs that ship
# with Windows, never the compiler's runtime (libstdc++, libgcc, winpthread).
# usage: test_imports.sh VELDRIX.exe   (run by CTest: win32.imports)
set -u
exe="${1:?usage: test_imports.sh VELDRIX.exe}"
[ -f "$exe" ] || { echo "FAIL: $exe not built"; exit 1; }
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z' | sort)
echo "imports: $(echo $imports)"
allowed="^($(grep -v '^#' "$(dirname "$0")/allowed_dlls.txt" | paste -sd'|'))\.DLL$"
bad=$(grep -v -E "$allowed" <<<"$imports" || true)
if [ -n "$bad" ]; then
  echo "FAIL: imports outside Windows: $bad"
  exit 1
fi
# The GUI subsystem, so no console window opens beside it.
subsystem=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^Subsystem\s*//p')
case "$subsystem" in
  *"Windows GUI"*|2*) ;;
  *) echo "FAIL: subsystem is $subsystem, not the Windows GUI"; exit 1 ;;
esac
echo "PASS"
