#!/bin/sh
# Fails when the installer's folders stop forming layers. The archive
# library (archive/) stands on os2/ alone, its tests and test support too:
# what it takes from a caller is its context (archive/context.h). The
# state layer (state/) includes nothing of the installer above it, and of
# the library only that context; dialogs/ and sysconfig/ include nothing
# but their own folder, state/ and os2/; the unpack worker (unpack/) may
# add the library. The tool (tools/instpack) and the fuzz targets include
# nothing of the installer (state/, unpack/ and above) but the library; the
# one fuzz target of the installer's own CONFIG.SYS rewrite is left out. Only the run's flow in shell/ may include across them. Each backend
# of the window layer (os2/pm/gui, tty, text, none) takes only the core
# (os2/pm/ itself, and os2/ below it): no backend includes another's folder.
# In the platform layer the C run-time (os2/crt) stands on the kernel calls
# (os2/dos), never the other way round.
# Test code is left out: a test may set up whatever its case needs.
#   scripts/check-layers.sh              the tree this script is in
#   scripts/check-layers.sh --self-test  a small tree of planted includes:
#                                        each must be named, the allowed
#                                        ones must not
set -eu
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
if [ "${1:-}" = --self-test ]; then
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  plant() { mkdir -p "$tree/$(dirname "$1")" && printf '#include "%s"\n' "$2" >"$tree/$1"; }
  # Refused:
  plant archive/reader.cc state/state.h
  plant archive/decoder_test.cc unpack/unpack.h
  plant state/state.cc archive/archive.h
  plant unpack/unpack.cc shell/shell.h
  plant tools/instpack/tool.cc state/INSTALL.H
  plant fuzz/fuzz_stream.cc unpack/unpack.h
  plant os2/dos/drives.cc os2/crt/crt.h
  # Allowed:
  plant archive/walk.cc os2/os2.h
  plant state/handover.cc archive/context.h
  plant unpack/space.cc archive/record.h
  plant dialogs/error.cc state/state.h
  plant tools/instpack/files.cc archive/signature.h
  plant fuzz/fuzz_configsys.cc state/state.h
  plant os2/crt/fopen.cc os2/dos/dos.h
  status=0
  got=$(LAYERS_ROOT=$tree sh "$self" 2>&1) || status=$?
  want="archive/decoder_test.cc includes unpack/unpack.h (allowed: archive os2)
archive/reader.cc includes state/state.h (allowed: archive os2)
state/state.cc includes archive/archive.h (allowed: state os2 archive/context.h)
unpack/unpack.cc includes shell/shell.h (allowed: unpack archive state os2)
tools/instpack/tool.cc includes state/ (none of: state unpack dialogs sysconfig shell)
fuzz/fuzz_stream.cc includes unpack/ (none of: state unpack dialogs shell)
os2/dos/drives.cc includes os2/crt/ (allowed: dos)"
  if [ "$status" -ne 1 ] || [ "$got" != "$want" ]; then
    echo "check-layers: self-test: exit $status, reported:" >&2
    echo "$got" >&2
    echo "check-layers: self-test: wanted exit 1 and:" >&2
    echo "$want" >&2
    exit 1
  fi
  echo "check-layers: self-test: every planted include across a layer is named, no allowed one"
  exit 0
fi
cd "${LAYERS_ROOT:-$(dirname "$0")/..}"
status=0
# check FOLDER ALLOWED [tests]: ALLOWED lists folders, or single headers
# (archive/context.h); "tests" takes the folder's tests and test support in.
check() {
  folder=$1
  allowed=$2
  tests=${3:-}
  for file in "$folder"/*.cc "$folder"/*.h "$folder"/*.H; do
    [ -e "$file" ] || continue
    case "$file" in *_test.cc | *_testing.h) [ -n "$tests" ] || continue ;; esac
    # Every quoted include that names a folder of the installer's own.
    grep -o '^#include "[a-z0-9]*/[^"]*"' "$file" | sed 's/^#include "//; s/"$//' | sort -u |
      while read -r path; do
        included=${path%%/*}
        case " $allowed " in *" $included "* | *" $path "*) ;; *) echo "$file includes $path (allowed: $allowed)" ;; esac
      done
  done
}
# forbid FOLDER FORBIDDEN [SKIPPED]: no file of FOLDER, tests included,
# includes a folder of FORBIDDEN; SKIPPED names files left out.
forbid() {
  folder=$1
  forbidden=$2
  skipped=${3:-}
  for file in "$folder"/*.cc "$folder"/*.h; do
    [ -e "$file" ] || continue
    case " $skipped " in *" ${file##*/} "*) continue ;; esac
    grep -o '^#include "[a-z0-9]*/' "$file" | sed 's/^#include "//; s#/$##' | sort -u |
      while read -r included; do
        case " $forbidden " in *" $included "*) echo "$file includes $included/ (none of: $forbidden)" ;; esac
      done
  done
}
backend() {
  folder=$1
  own=${folder#os2/pm/}
  for file in "$folder"/*.cc "$folder"/*.h "$folder"/*.H; do
    [ -e "$file" ] || continue
    case "$file" in *_test.cc | *_testing.h) continue ;; esac
    grep -o '^#include "os2/pm/[a-z0-9]*/' "$file" | sed 's|^#include "os2/pm/||; s|/$||' | sort -u |
      while read -r included; do
        [ "$included" = "$own" ] || echo "$file includes os2/pm/$included/ (a backend takes only the core)"
      done
  done
}
# The os2/ families a family may include besides its own.
family() {
  folder=$1
  allowed=$2
  for file in "$folder"/*.cc "$folder"/*.h "$folder"/*.H; do
    [ -e "$file" ] || continue
    case "$file" in *_test.cc | *_testing.h) continue ;; esac
    grep -o '^#include "os2/[a-z0-9]*/' "$file" | sed 's|^#include "os2/||; s|/$||' | sort -u |
      while read -r included; do
        case " $allowed " in *" $included "*) ;; *) echo "$file includes os2/$included/ (allowed: $allowed)" ;; esac
      done
  done
}
out=$(
  check archive "archive os2" tests
  check state "state os2 archive/context.h"
  check unpack "unpack archive state os2"
  check dialogs "dialogs state os2"
  check sysconfig "sysconfig state os2"
  for folder in os2/pm/*/; do backend "${folder%/}"; done
  forbid tools/instpack "state unpack dialogs sysconfig shell"
  forbid fuzz "state unpack dialogs shell" fuzz_configsys.cc
  family os2/dos "dos"
  family os2/crt "crt dos"
)
if [ -n "$out" ]; then
  echo "$out" >&2
  status=1
fi
exit $status
