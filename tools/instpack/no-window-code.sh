#!/bin/sh
# instpack decodes with the archive library and must carry nothing of the
# window layer: no PM call (Win*), no symbol of the PM core (Pm*), of the
# kernel calls (Dos*), of the run-time (Os2*) or of FLTK (Fl_*); nor any of
# the installer's shared nouns (state/), which the library takes through
# its context instead. The tool's own decoder must be there, so that an
# empty or unreadable symbol table cannot pass.
#   no-window-code.sh PROGRAM
set -eu
program=$1
symbols=$(nm -C "$program")
if ! printf '%s\n' "$symbols" | grep -q ' DecodeEntry()$'; then
  echo "$program: no DecodeEntry in its symbols" >&2
  exit 1
fi
status=0
found=$(printf '%s\n' "$symbols" | grep -E ' [A-Za-z] (Win|Pm|Dos|Os2)[A-Z]|Fl_' || true)
if [ -n "$found" ]; then
  echo "$program links window-layer code:" >&2
  printf '%s\n' "$found" | head -20 >&2
  status=1
fi
found=$(printf '%s\n' "$symbols" |
  grep -E ' [A-Za-z] (InstallError|UnpackStatus|InstallPath|SelectedComponents|ExePath|CountEntry\(|RecordError\()' || true)
if [ -n "$found" ]; then
  echo "$program links the installer's state:" >&2
  printf '%s\n' "$found" | head -20 >&2
  status=1
fi
exit $status
