#!/bin/sh
# make demo: a new demo machine under BUILD/demo/prefix (drive C: with a sample
# CONFIG.SYS whose LIBPATH lacks ".;"), then the demo installer: in a window
# when there is a display, else in the terminal when standard input and
# output are one (over ssh, on a console), else unattended into C:\TVL2 with
# the trace on standard error. Afterwards it shows what the install left
# behind. DEMO_PREFIX puts the machine elsewhere (the tests do).
set -e
build=${1:-build}
installer="$build/demo/INSTALL.EXE"
[ -x "$installer" ] || { echo "demo: $installer is missing (the build did not pack it)" >&2; exit 1; }
prefix=${DEMO_PREFIX:-"$(cd "$build" && pwd)/demo/prefix"}
rm -rf "$prefix"
mkdir -p "$prefix/drives" "$prefix/drive_c" "$prefix/desktop"
ln -s ../drive_c "$prefix/drives/c:"
ln -s / "$prefix/drives/z:"
cp payload/CONFIG.SYS "$prefix/drive_c/CONFIG.SYS"
export OS2_PREFIX="$prefix"

status=0
if [ -n "$DISPLAY" ] && xdpyinfo >/dev/null 2>&1; then
  echo "demo: showing the installer on $DISPLAY"
  OS2_UI=gui OS2_TRACE=- "$installer" || status=$?
elif [ -t 0 ] && [ -t 1 ] && [ -n "${TERM:-}" ] && [ "$TERM" != dumb ]; then
  echo "demo: no display; showing the installer in this terminal"
  # The trace goes to standard error, which the terminal UI holds until the
  # screen is put back.
  OS2_UI=tty OS2_TRACE=- "$installer" || status=$?
else
  echo "demo: no display; installing unattended into C:\\TVL2"
  OS2_UI=none OS2_TRACE=- "$installer" 'C:\TVL2' || status=$?
fi
echo "demo: the installer ended with exit code $status"

c="$prefix/drive_c"
echo
echo "== C:\\ =="
ls -l --time-style=long-iso "$c"
if [ -d "$c/TVL2" ]; then
  echo
  echo "== C:\\TVL2 (every file stamped 1994-02-16 01:01) =="
  ls -l --time-style=long-iso "$c/TVL2"
fi
if [ -f "$c/CONFIG.BAK" ]; then
  echo
  echo "== CONFIG.BAK -> CONFIG.SYS =="
  diff "$c/CONFIG.BAK" "$c/CONFIG.SYS" | tr -d '\r' || true
fi
for entry in "$prefix"/desktop/*.desktop; do
  [ -f "$entry" ] || continue
  echo
  echo "== desktop object $(basename "$entry") =="
  cat "$entry"
done
exit $status
